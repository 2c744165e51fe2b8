/*
 * Checks that a sink client turns a server's notifications into writes to its sink. SendData
 * stores a command and announces it; the client is expected to call Request, which tells it the
 * data is ready, and then to read the bytes and write them out. All of this is nested inside
 * SendData on one thread. One server keeps its command after a read, so the client must not read
 * until nothing is left; the last test uses a server that does consume.
 */
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestObjects.h"
#include "kernel/Buffered_Byte_Server.h"

namespace {

class RecordingSink : public Byte_Sink {
public:
    void Write(const unsigned char* data, long count) override
    {
        // Keeps each call as its own entry, so tests can count writes as well as compare bytes.
        // The explicit length preserves zero bytes.
        writes.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    }
    std::string All() const
    {
        std::string all;
        for (const std::string& w : writes) {
            all += w;
        }
        return all;
    }
    std::vector<std::string> writes;
};

// Holds one command, tells its receiver from inside SendData under a lock
// that must not be taken twice, and serves the command without consuming it.
class CommandServer : public Byte_Server {
public:
    // The receiver is not owned and is called directly, without Connect, so it must outlive every
    // SendData.
    explicit CommandServer(Byte_Client* receiver) : Byte_Server("CommandServer"), m_pReceiver(receiver) {}

    void SendData(const std::string& command)
    {
        std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
        // A failed ASSERT leaves only this function, before m_command is replaced; the test itself
        // goes on.
        ASSERT_TRUE(lock.owns_lock()) << "SendData entered again from its own notification";
        m_command = command;
        m_pReceiver->Send(*this, CL_DATA_AVAILABLE);
    }
    // Ignores the count and calls the client back before returning, while SendData further up
    // still holds the lock.
    bool Request(long) override
    {
        ++requests;
        m_pReceiver->Send(*this, CL_DATA_READY);
        return true;
    }
    long GetNBytes(unsigned char* dst, long count) override
    {
        ++reads;
        // Reads start at the front each time and remove nothing, so a second read would yield the
        // same command again.
        const long n = std::min(count, static_cast<long>(m_command.size()));
        std::memcpy(dst, m_command.data(), static_cast<std::size_t>(n));
        return n;
    }
    long MinAvail(long) override { return static_cast<long>(m_command.size()); }

    int requests = 0;
    int reads = 0;

private:
    Byte_Client* m_pReceiver;
    std::mutex m_lock;
    std::string m_command;
};

class SinkByteClientTest : public ::testing::Test {
protected:
    // The order matters: the client is built with the sink's address and the server with the
    // client's.
    RecordingSink sink;
    ObjectPtr<Sink_Byte_Client> client{new Sink_Byte_Client(&sink)};
    ObjectPtr<CommandServer> server{new CommandServer(client.get())};
};

TEST_F(SinkByteClientTest, CommandReachesTheSinkOnceAndWhole)
{
    server->SendData("SEND\n\r");

    EXPECT_EQ(server->requests, 1);
    EXPECT_EQ(server->reads, 1);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0], "SEND\n\r");

    // A shorter command must replace the longer one completely: "R" alone, with nothing left of
    // "SEND".
    server->SendData("R");
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[1], "R");
}

TEST_F(SinkByteClientTest, SwappedOrClearedSinkTakesEffect)
{
    RecordingSink other;
    // Without a sink the command is discarded, not saved: "lost" does not turn up in the sink set
    // afterwards.
    client->SetSink(nullptr);
    server->SendData("lost");
    client->SetSink(&other);
    server->SendData("kept");

    EXPECT_TRUE(sink.writes.empty());
    ASSERT_EQ(other.writes.size(), 1u);
    EXPECT_EQ(other.writes[0], "kept");
}

TEST_F(SinkByteClientTest, EmptyCommandWritesNothing)
{
    server->SendData("");
    EXPECT_EQ(server->reads, 0);
    EXPECT_TRUE(sink.writes.empty());
}

TEST_F(SinkByteClientTest, OtherMessagesAreNotAnswered)
{
    EXPECT_FALSE(client->Send(*server, CL_CONNECTED));
    EXPECT_FALSE(client->Send(*server, CL_NONE));
    EXPECT_EQ(server->requests, 0);
}

TEST(SinkByteClient, DrainsAConsumingServer)
{
    RecordingSink sink;
    ObjectPtr<Sink_Byte_Client> client(new Sink_Byte_Client(&sink));
    // Room for 1048576 bytes, so the 200000 put below fit in one go.
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server(1 << 20));
    ASSERT_TRUE(server->Connect(client.get()));
    std::string text(200000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }

    server->Put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size()));

    // Compared as one string, since the client may split the data into several writes. No wait is
    // needed: Put has to deliver before it returns.
    EXPECT_EQ(sink.All(), text);
    EXPECT_EQ(server->MinAvail(0), 0);
}

}  // namespace
