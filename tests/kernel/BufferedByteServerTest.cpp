/*
 * Checks Buffered_Byte_Server, a bounded byte queue that tells connected clients about new data.
 * Put stores bytes and calls the client with CL_DATA_AVAILABLE; a client that wants them calls
 * Request, which calls it back with CL_DATA_READY, and it then reads with GetNBytes. All of this
 * happens inside Put, so the tests check results right after it. Two clients stand for the
 * extremes, one reading in blocks and one never reading. The last test compares the server with a
 * plain deque over many random steps.
 */
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestObjects.h"
#include "kernel/Buffered_Byte_Server.h"

namespace {

// The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// 1792 + 1, which gives 1. A block lost, repeated or swapped therefore shows up in the comparison.
std::vector<unsigned char> Pattern(std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    return bytes;
}

void PutText(Buffered_Byte_Server& server, const std::string& text)
{
    server.Put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size()));
}

// A count of zero or less still reaches the server, but with an empty buffer; the result is cut to
// the number of bytes the server reports.
std::string Read(Buffered_Byte_Server& server, long count)
{
    std::string out(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
    const long n = server.GetNBytes(reinterpret_cast<unsigned char*>(out.data()), count);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Answers like the driver's posting client: Request(1) on news, one read of
// at most a block when the data is ready.
class BlockReader : public Byte_Client {
public:
    explicit BlockReader(long block) : Byte_Client("BlockReader"), m_nBlock(block) {}

    bool Send(Byte_Server& server, CL_Mesg msg) override
    {
        // Counts how deeply Send is nested, because Request calls back into Send before it
        // returns.
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (msg == CL_DATA_AVAILABLE) {
            ++available;
            server.Request(1);
        } else if (msg == CL_DATA_READY) {
            std::vector<unsigned char> chunk(static_cast<std::size_t>(m_nBlock));
            const long n = server.GetNBytes(chunk.data(), m_nBlock);
            // The size of each read is kept, zero included, so a needless CL_DATA_READY would show
            // as an extra entry.
            chunks.push_back(n);
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        }
        --depth;
        return true;
    }

    std::vector<unsigned char> received;
    std::vector<long> chunks;
    int available = 0;
    int depth = 0;
    int maxDepth = 0;

private:
    long m_nBlock;
};

// Hears the news but leaves the bytes where they are.
class IdleClient : public Byte_Client {
public:
    IdleClient() : Byte_Client("IdleClient") {}
    bool Send(Byte_Server&, CL_Mesg) override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

TEST(BufferedByteServer, HandsOutBytesInOrderAcrossPartialReads)
{
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);
    PutText(*server, "abcdef");

    EXPECT_EQ(server->MinAvail(0), 6);
    EXPECT_EQ(Read(*server, 3), "abc");
    EXPECT_EQ(server->GetByte(), 'd');
    // The byte goes back to the front, so the next read starts with d, ahead of the bytes put in
    // after it.
    EXPECT_EQ(server->UnGetByte('d'), 'd');
    PutText(*server, "gh");
    EXPECT_EQ(Read(*server, 100), "defgh");
    EXPECT_EQ(server->MinAvail(0), 0);
    // 0xFFFF lies outside the byte range, so an empty server cannot be mistaken for a byte 0xFF.
    EXPECT_EQ(server->GetByte(), 0xFFFF);
    EXPECT_EQ(Read(*server, 10), "");
}

class BufferedCountTest : public ::testing::TestWithParam<long> {
};

TEST_P(BufferedCountTest, NonPositiveOrNullReadsGiveNothing)
{
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);
    PutText(*server, "abc");
    unsigned char dst[4] = {};
    char text[4] = {};

    EXPECT_EQ(server->GetNBytes(dst, GetParam()), 0);
    EXPECT_EQ(server->GetString(text, GetParam()), 0);
    EXPECT_EQ(server->GetNBytes(nullptr, 3), 0);
    // All three bytes are still there: a refused read must not consume anything.
    EXPECT_EQ(server->MinAvail(0), 3);
}

// The count is negated because a minus sign is not allowed in a gtest name: -5000 becomes
// count_5000.
INSTANTIATE_TEST_SUITE_P(BufferedByteServer, BufferedCountTest, ::testing::Values(0L, -1L, -5000L),
    [](const ::testing::TestParamInfo<long>& info) { return "count_" + std::to_string(-info.param); });

TEST(BufferedByteServer, GetStringStopsAfterALineFeedOrTheRoom)
{
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);
    PutText(*server, "ab\ncdef");
    char text[8];

    EXPECT_EQ(server->GetString(text, sizeof text), 3);
    EXPECT_STREQ(text, "ab\n");
    // The room includes the terminating zero, so 3 leaves space for two characters. Room for 1
    // holds only the zero and takes nothing, which is why "ef" is still there for the last read.
    EXPECT_EQ(server->GetString(text, 3), 2);
    EXPECT_STREQ(text, "cd");
    EXPECT_EQ(server->GetString(text, 1), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(server->GetString(text, sizeof text), 2);
    EXPECT_STREQ(text, "ef");
}

TEST(BufferedByteServer, RequestAnswersOnlyWhenBytesWait)
{
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);
    ObjectPtr<IdleClient> client(new IdleClient);
    ASSERT_TRUE(server->Connect(client.get()));

    // With nothing stored, Request returns false and does not call the client.
    EXPECT_FALSE(server->Request(1));
    EXPECT_EQ(client->calls, 0);
    PutText(*server, "z");
    EXPECT_EQ(client->calls, 1);  // told once; it does not read
    EXPECT_TRUE(server->Request(1));
    EXPECT_EQ(client->calls, 2);
    EXPECT_EQ(server->MinAvail(0), 1);
}

// An empty chunk list means that the block sizes are not compared, as in the case of a million
// bytes; the content is compared in each case.
struct DeliveryCase {
    std::size_t bytes;
    std::vector<long> chunks;
};

// gtest finds this function by the parameter's type and uses it to describe a case in its
// messages.
void PrintTo(const DeliveryCase& c, std::ostream* os)
{
    *os << c.bytes << " bytes";
}

class BufferedDeliveryTest : public ::testing::TestWithParam<DeliveryCase> {
};

TEST_P(BufferedDeliveryTest, BlockReaderGetsEveryByteOfOnePut)
{
    const DeliveryCase& c = GetParam();
    // The limit of 1048576 bytes lies above the largest case, so nothing is dropped and each byte
    // must arrive.
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server(1 << 20));
    ObjectPtr<BlockReader> reader(new BlockReader(5000));
    ASSERT_TRUE(server->Connect(reader.get()));
    const std::vector<unsigned char> bytes = Pattern(c.bytes);

    server->Put(bytes.data(), static_cast<long>(bytes.size()));

    EXPECT_EQ(reader->received, bytes);
    if (!c.chunks.empty()) {
        EXPECT_EQ(reader->chunks, c.chunks);
    }
    EXPECT_EQ(server->MinAvail(0), 0);
    // AVAILABLE -> Request -> READY, however many blocks it takes.
    EXPECT_EQ(reader->maxDepth, 2);
}

INSTANTIATE_TEST_SUITE_P(BufferedByteServer, BufferedDeliveryTest,
    ::testing::Values(DeliveryCase{12, {12}}, DeliveryCase{5000, {5000}}, DeliveryCase{5001, {5000, 1}},
        DeliveryCase{12000, {5000, 5000, 2000}}, DeliveryCase{1000000, {}}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return std::to_string(info.param.bytes) + "_bytes"; });

TEST(BufferedByteServer, ClientThatStopsReadingEndsTheOffer)
{
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);
    ObjectPtr<IdleClient> client(new IdleClient);
    ASSERT_TRUE(server->Connect(client.get()));
    const std::vector<unsigned char> bytes = Pattern(12000);

    server->Put(bytes.data(), static_cast<long>(bytes.size()));

    // The client did not read, so the server must not offer again; repeating until the buffer is
    // empty would never end here.
    EXPECT_EQ(client->calls, 1);
    EXPECT_EQ(server->MinAvail(0), 12000);
}

TEST(BufferedByteServer, BytesPastTheLimitDropTheOldest)
{
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server(10));
    PutText(*server, "012345");
    PutText(*server, "6789ab");

    // 6 + 6 bytes are two more than the limit of 10, so "0" and "1" go.
    EXPECT_EQ(server->Dropped(), 2u);
    EXPECT_EQ(server->MinAvail(0), 10);
    EXPECT_EQ(Read(*server, 4), "2345");

    PutText(*server, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    // Six bytes were still waiting and 25 arrive. The six go first, then the first 15 new ones (A
    // to O), leaving the last ten. The counter adds up over all puts.
    EXPECT_EQ(server->Dropped(), 2u + 6u + 15u);
    EXPECT_EQ(Read(*server, 100), "PQRSTUVWXY");
}

TEST(BufferedByteServer, EmptyOrNullPutIsIgnored)
{
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);
    ObjectPtr<IdleClient> client(new IdleClient);
    ASSERT_TRUE(server->Connect(client.get()));
    const unsigned char byte = 'q';

    server->Put(nullptr, 5);
    server->Put(&byte, 0);
    server->Put(&byte, -3);

    EXPECT_EQ(client->calls, 0);
    EXPECT_EQ(server->MinAvail(0), 0);
}

// Puts, partial reads, a byte put back and lines taken, in a seeded random
// order, against a plain queue with the same drop rule: the order of bytes
// and the drop count survive the storage being reused, moved up and given
// back after a burst.
TEST(BufferedByteServer, MatchesAPlainQueueOverMixedPutsAndReads)
{
    // At 300 a single large put can exceed the whole limit; at 20000 several of them can pile up
    // before bytes are dropped.
    for (const std::size_t limit : { std::size_t{ 300 }, std::size_t{ 20000 } }) {
        ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server(limit));
        std::deque<unsigned char> model;
        std::size_t dropped = 0;
        // The fixed seed gives the same steps on each run, so a failure can be repeated.
        std::mt19937 random(7);
        unsigned char next = 0;
        for (int step = 0; step < 20000; ++step) {
            const unsigned op = random() % 6;
            if (op <= 1) {
                // About one put in eight has up to 8999 bytes and the others at most 59, so bursts
                // alternate with small traffic. A size of 0 occurs too.
                const std::size_t n = random() % 8 == 0 ? random() % 9000 : random() % 60;
                std::vector<unsigned char> bytes(n);
                for (unsigned char& b : bytes)
                    b = next++;
                server->Put(bytes.data(), static_cast<long>(n));
                model.insert(model.end(), bytes.begin(), bytes.end());
                while (model.size() > limit) {
                    model.pop_front();
                    ++dropped;
                }
            } else if (op == 2) {
                const long want = static_cast<long>(random() % 100 + 1);
                std::vector<unsigned char> out(static_cast<std::size_t>(want));
                const long n = server->GetNBytes(out.data(), want);
                ASSERT_EQ(static_cast<std::size_t>(n), std::min(model.size(), static_cast<std::size_t>(want)));
                for (long i = 0; i < n; ++i, model.pop_front())
                    ASSERT_EQ(out[static_cast<std::size_t>(i)], model.front()) << "step " << step;
            } else if (op == 3) {
                const unsigned short got = server->GetByte();
                if (model.empty()) {
                    ASSERT_EQ(got, 0xFFFF);
                } else {
                    ASSERT_EQ(got, model.front());
                    model.pop_front();
                    if (random() % 2 == 0) {
                        // The byte just read has left a free place, so putting it back cannot
                        // exceed the limit and the model needs no drop here.
                        server->UnGetByte(static_cast<unsigned char>(got));
                        model.push_front(static_cast<unsigned char>(got));
                    }
                }
            } else if (op == 4) {
                // Byte values run through every value, line feeds among them.
                char line[40];
                const long n = server->GetString(line, sizeof line);
                // 39 characters at most, as one of the 40 places is for the terminating zero; a
                // line feed among them ends the line and is itself included.
                std::size_t expect = std::min(model.size(), sizeof line - 1);
                for (std::size_t i = 0; i < expect; ++i)
                    if (model[i] == '\n') {
                        expect = i + 1;
                        break;
                    }
                ASSERT_EQ(static_cast<std::size_t>(n), expect);
                for (long i = 0; i < n; ++i, model.pop_front())
                    ASSERT_EQ(static_cast<unsigned char>(line[i]), model.front());
            } else {
                ASSERT_EQ(static_cast<std::size_t>(server->MinAvail(0)), model.size());
            }
        }
        EXPECT_EQ(server->Dropped(), dropped);
    }
}

}  // namespace
