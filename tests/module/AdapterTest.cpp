// The two byte adapters between connections and the module's windows.
#include <cstring>

#include "ModuleFixture.h"
#include "streams/ByteClientPost.h"
#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"

namespace {

// A window that keeps the chunks posted to it.
class ChunkWindow : public CWnd {
public:
    // Needs neither size nor parent, only a handle that messages can be posted to.
    ChunkWindow()
    {
        const RECT empty = { 0, 0, 0, 0 };
        Create(nullptr, "chunks", 0, empty, nullptr, 0);
    }
    ~ChunkWindow() override
    {
        // Has to run before DestroyWindow, while the handle still names a window: a chunk message
        // left in the queue carries a block that must be freed.
        DrainDriverData(m_hWnd);
        DestroyWindow();
    }
    std::vector<std::string> chunks;

protected:
    // The first parameter carries the block's address, the second its length in bytes. The block
    // belongs to the receiver, so it is copied and then freed here.
    LRESULT OnDriverData(WPARAM w, LPARAM l)
    {
        char* block = reinterpret_cast<char*>(w);
        chunks.emplace_back(block, static_cast<size_t>(l));
        FreeChunkBlock(block);
        return 1;
    }
    DECLARE_MESSAGE_MAP()
};

// Without this entry the posted chunks would not reach OnDriverData, and their blocks would not be
// freed there.
BEGIN_MESSAGE_MAP(ChunkWindow, CWnd)
    ON_MESSAGE(WM_DRIVER_DATA, OnDriverData)
END_MESSAGE_MAP()

TEST(AdapterTest, ClientNamesItselfInEveryBase)
{
    ChunkWindow window;
    ByteClientPost client(&window, WM_DRIVER_DATA);
    EXPECT_STREQ(client.GetName(), "ByteClientPost");
    ByteServerSend sender(nullptr, COMMAND_CAPACITY);
    EXPECT_STREQ(sender.GetName(), "ByteServerSend");
}

TEST(AdapterTest, ChunksArriveAsMessagesAtMost5000BytesEach)
{
    ChunkWindow window;
    Buffered_Byte_Server server;
    auto* client = new ByteClientPost(&window, WM_DRIVER_DATA);
    server.Connect(client);
    // The text has 11 characters; the count of 12 takes in the closing zero, which must arrive
    // too, so the length cannot come from the text.
    server.Put(reinterpret_cast<const unsigned char*>("RH= 45.2 %R"), 12);
    std::string big(12000, 'a');
    // Marks the first byte of the second chunk. 12000 bytes split into 5000, 5000 and 2000, and as
    // chunk 0 is the earlier Put, the mark is expected at chunks[2][0].
    big[5000] = 'b';
    server.Put(reinterpret_cast<const unsigned char*>(big.data()), static_cast<long>(big.size()));
    qzwin::RunUntilIdle();
    ASSERT_EQ(window.chunks.size(), 4u);
    EXPECT_EQ(window.chunks[0], std::string("RH= 45.2 %R", 12));
    EXPECT_EQ(window.chunks[1].size(), 5000u);
    EXPECT_EQ(window.chunks[2].size(), 5000u);
    EXPECT_EQ(window.chunks[2][0], 'b');
    EXPECT_EQ(window.chunks[3].size(), 2000u);
    // Disconnect comes before delete, so that the server does not keep a pointer to a deleted
    // client.
    server.Disconnect();
    delete client;
}

TEST(AdapterTest, ClientOfAGoneWindowFreesTheBlock)
{
    ChunkWindow window;
    ByteClientPost client(&window, WM_DRIVER_DATA);
    // Gone before anything is posted, so no window can take over the block. The client must still
    // answer true to both messages.
    window.DestroyWindow();
    Buffered_Byte_Server server;
    server.Put(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_TRUE(client.Send(server, CL_DATA_READY));
    EXPECT_TRUE(client.Send(server, CL_DATA_AVAILABLE));
}

// A receiver that reads the command within its notification.
class Reader : public Byte_Client {
public:
    Reader() : Object("Reader"), Client_Server("Reader"), Byte_Client("Reader") {}
    bool Send(Byte_Server& server, CL_Mesg msg) override
    {
        if (msg == CL_DATA_AVAILABLE) {
            ++notified;
            return server.Request(1);
        }
        if (msg == CL_DATA_READY) {
            unsigned char buffer[1000];
            // room is passed as the count for a 1000-byte buffer, so tests must keep it between 0
            // and 1000.
            const long n = server.GetNBytes(buffer, room);
            read.assign(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
            // Asked after the read, to show whether reading used anything up.
            available = server.MinAvail(0);
            return true;
        }
        return false;
    }
    int notified = 0;
    long room = 1000;
    long available = -1;
    std::string read;
};

TEST(AdapterTest, SenderServesTheLastCommandWithoutConsumingIt)
{
    Reader reader;
    ByteServerSend sender(&reader, COMMAND_CAPACITY);
    unsigned char buffer[8];
    EXPECT_EQ(sender.MinAvail(0), 0);
    EXPECT_EQ(sender.GetNBytes(buffer, 8), 0);

    // Reads 4 of the 6 bytes: the sender must still offer 6, and the next read must start at
    // "SEND" again.
    reader.room = 4;
    sender.SendData("SEND\n\r", 6);
    EXPECT_EQ(reader.notified, 1);
    EXPECT_EQ(reader.read, "SEND");
    EXPECT_EQ(reader.available, 6);
    EXPECT_EQ(sender.GetNBytes(buffer, 4), 4);
    EXPECT_EQ(std::memcmp(buffer, "SEND", 4), 0);

    sender.SendData("ONE", 3);
    sender.SendData("TWO", 3);
    // Only the latest command is kept: asking for 8 bytes gives the 3 of "TWO".
    EXPECT_EQ(sender.GetNBytes(buffer, 8), 3);
    EXPECT_EQ(std::memcmp(buffer, "TWO", 3), 0);
}

TEST(AdapterTest, SenderCutsLongCommandsToItsCapacity)
{
    Reader reader;
    ByteServerSend sender(&reader, COMMAND_CAPACITY);
    const std::string command(300, 'c');
    // Of 300 bytes 255 are kept, and the reader sees the same cut.
    sender.SendData(command.c_str(), 300);
    EXPECT_EQ(sender.MinAvail(0), 255);
    EXPECT_EQ(reader.read.size(), 255u);
    // A negative length counts as zero and still replaces the stored command.
    sender.SendData("x", -3);
    EXPECT_EQ(sender.MinAvail(0), 0);
}

TEST(AdapterTest, SenderWithoutReceiverStoresAndOffersNoBytewiseReading)
{
    ByteServerSend sender(nullptr, COMMAND_CAPACITY);
    // Without a receiver the command is stored all the same, and Request still answers true.
    sender.SendData("SEND\n\r", 6);
    EXPECT_EQ(sender.MinAvail(123), 6);
    EXPECT_TRUE(sender.Request(1));
    // Byte-by-byte reading is declined with this value although 6 bytes are stored.
    EXPECT_EQ(sender.GetByte(), 0xFFFF);
    EXPECT_EQ(sender.UnGetByte('x'), 0);
    unsigned char buffer[4];
    EXPECT_EQ(sender.GetNBytes(buffer, -1), 0);
}

}  // namespace
