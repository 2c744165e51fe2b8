#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Support.h"
#include "driverloader/DriverTuning.h"
#include "posix/PtyPair.h"
#include "windowing/afx.h"
#include "windowing/MessageLoop.h"

namespace {

// One pty pair, named through a symlink the way /dev/serial/by-id/ names a
// USB adapter.
class Pty {
public:
    Pty() { qzposix::OpenPty(m_pty); }
    void Close()
    {
        m_pty.master.Reset();
        m_pty.slave.Reset();
    }
    bool Ok() const { return m_pty.master.Valid(); }
    int Master() const { return m_pty.master.Get(); }
    const std::string& Name() const { return m_pty.name; }

    // Everything the master receives until needle is among it.
    std::string ReadUntil(const std::string& needle)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + test::kDeadline;
        while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{Master(), POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                char buf[256];
                const ssize_t n = ::read(Master(), buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
    bool Write(const std::string& text)
    {
        return ::write(Master(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    qzposix::PtyPair m_pty;
};

class PtyConnection : public test::StoreTest {
protected:
    void PointLinkAt(const Pty& pty)
    {
        // Replaced in one step, as udev does.
        ASSERT_TRUE(qzposix::ReplaceLink(pty.Name(), Link()));
    }
    std::string Link() const { return m_dir + "/usb-Instrument_Serial-if00"; }
    void WriteSerialKey(const std::string& key, int baud, int bits, const char* parity, int stop,
                        const char* flow)
    {
        WriteKey(key, {{"Device", Link()},
                       {"Baud Rate", std::to_string(baud)},
                       {"Data Bits", std::to_string(bits)},
                       {"Parity", parity},
                       {"Stop Bits", std::to_string(stop)},
                       {"Flow Control", flow}});
    }
    termios ReadBack(const Pty& pty)
    {
        termios tio{};
        const int fd = ::open(pty.Name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, ::tcgetattr(fd, &tio));
        ::close(fd);
        return tio;
    }
};

TEST_F(PtyConnection, LineSettingsReadBackAsAsked)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    struct Case {
        int baud, bits;
        const char* parity;
        int stop;
        const char* flow;
        speed_t speed;
    };
    // Each one after the other on the same tty, so that what one sets and
    // the next does not want must be cleared.
    const Case cases[] = {{19200, 8, "odd", 2, "rtscts", B19200},
                          {4800, 7, "even", 1, "none", B4800},
                          {115200, 5, "none", 1, "xonxoff", B115200},
                          {300, 6, "even", 2, "none", B300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + c.parity + " " + c.flow);
        WriteSerialKey("P\\line", c.baud, c.bits, c.parity, c.stop, c.flow);
        test::DriverPtr d(Make("P\\line"));
        ASSERT_NE(nullptr, d) << m_handler.Last();
        ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1)) << m_handler.Last();
        const termios tio = ReadBack(pty);
        EXPECT_EQ(c.speed, ::cfgetospeed(&tio));
        EXPECT_EQ(c.speed, ::cfgetispeed(&tio));
        // A pty keeps every flag but the size and PARENB, which it forces
        // to 8 bits without parity; TermiosTest covers those two.
        const bool parity = std::string(c.parity) != "none";
        EXPECT_EQ(parity, (tio.c_iflag & INPCK) != 0);
        EXPECT_EQ(std::string(c.parity) == "odd", (tio.c_cflag & PARODD) != 0);
        EXPECT_EQ(c.stop == 2, (tio.c_cflag & CSTOPB) != 0);
        EXPECT_EQ(std::string(c.flow) == "rtscts", (tio.c_cflag & CRTSCTS) != 0);
        EXPECT_EQ(std::string(c.flow) == "xonxoff", (tio.c_iflag & IXON) != 0);
        EXPECT_EQ(std::string(c.flow) == "xonxoff", (tio.c_iflag & IXOFF) != 0);
        EXPECT_EQ(CLOCAL | CREAD, tio.c_cflag & (CLOCAL | CREAD));
        // Raw: no line editing, echo or output processing.
        EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_EQ(0u, tio.c_oflag & OPOST);
        EXPECT_EQ(0u, tio.c_iflag & (ICRNL | INLCR | IGNCR));
    }
    EXPECT_EQ(0, m_handler.Count(CDriver::REPORT_OPEN_FAILED));
}

TEST_F(PtyConnection, BytesGoBothWays)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\io", 4800, 7, "even", 1, "none");
    test::CollectingClient client;
    test::CommandServer commands;
    test::DriverPtr d(Make("P\\io", &client));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1)) << m_handler.Last();
    ASSERT_TRUE(commands.Connect(static_cast<Byte_Client*>(d->GetClient())));

    commands.Send("SEND\n\r");
    EXPECT_EQ("SEND\n\r", pty.ReadUntil("\r"));

    ASSERT_TRUE(pty.Write("RH= 45.2 %RH T= 22.1 'C\r\n"));
    EXPECT_TRUE(client.WaitFor("RH= 45.2 %RH T= 22.1 'C\r\n")) << client.Text();

    // A larger burst arrives whole and in order.
    std::string burst;
    for (int i = 0; i < 300; ++i)
        burst += std::to_string(i) + ",";
    client.Clear();
    ASSERT_TRUE(pty.Write(burst + "\n"));
    EXPECT_TRUE(client.WaitFor("\n"));
    EXPECT_EQ(burst + "\n", client.Text());
    commands.Disconnect();
}

TEST_F(PtyConnection, LostDeviceIsToldOnceAndFoundAgainUnderItsLink)
{
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(first->Ok());
    PointLinkAt(*first);
    WriteSerialKey("P\\usb", 9600, 7, "even", 1, "none");
    test::CollectingClient client;
    test::DriverPtr d(Make("P\\usb", &client));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1)) << m_handler.Last();
    ASSERT_TRUE(first->Write("1013.25 hPa \r\n"));
    ASSERT_TRUE(client.WaitFor("1013.25"));

    // Pulled out: udev drops the link and the tty vanishes. The link goes
    // first, since the freed tty number may at once be handed to another
    // process's pty. Reopening fails for a while, which must not be told
    // again.
    ASSERT_EQ(0, ::unlink(Link().c_str()));
    first->Close();
    ASSERT_TRUE(m_handler.WaitFor(CDriver::REPORT_LOST));
    EXPECT_TRUE(test::WaitUntil([&] { return d->GetState() == ADriver::DRV_RECONNECTING; }));
    EXPECT_NE(std::string::npos, m_handler.Last().find("lost")) << m_handler.Last();
    const unsigned long before = drv::GetIoLoopStats().wakeups;
    // Several back-off rounds pass while nothing is there.
    EXPECT_TRUE(test::WaitUntil([&] { return drv::GetIoLoopStats().wakeups >= before + 3; }));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_LOST));
    EXPECT_EQ(0, m_handler.Count(CDriver::REPORT_BACK));

    // Plugged in again under another tty name.
    Pty second;
    ASSERT_TRUE(second.Ok());
    PointLinkAt(second);
    ASSERT_TRUE(m_handler.WaitFor(CDriver::REPORT_BACK));
    EXPECT_EQ(ADriver::DRV_RUNNING, d->GetState());
    client.Clear();
    ASSERT_TRUE(second.Write(" 992.60 hPa \r\n"));
    EXPECT_TRUE(client.WaitFor(" 992.60 hPa \r\n")) << client.Text();
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_LOST));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_BACK));
}

TEST_F(PtyConnection, SilentDeviceLeavesTheIoThreadAsleep)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\quiet", 4800, 7, "even", 1, "none");
    {
        test::CollectingClient client;
        test::DriverPtr d(Make("P\\quiet", &client));
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
        // Waiting with no timeout and no request pending: only an event can
        // wake it.
        ASSERT_TRUE(test::WaitUntil([] {
            const auto s = drv::GetIoLoopStats();
            return s.running && s.settled && s.timeoutMs == -1;
        }));
        const unsigned long asleep = drv::GetIoLoopStats().wakeups;
        // Work elsewhere meanwhile: reading the line settings does not touch
        // the driver's side.
        for (int i = 0; i < 50; ++i)
            ReadBack(pty);
        const auto s = drv::GetIoLoopStats();
        EXPECT_EQ(asleep, s.wakeups);
        EXPECT_TRUE(s.waiting);
        EXPECT_EQ(-1, s.timeoutMs);

        // One byte wakes it, as it should.
        ASSERT_TRUE(pty.Write("x"));
        EXPECT_TRUE(client.WaitFor("x"));
        EXPECT_GT(drv::GetIoLoopStats().wakeups, asleep);
    }
    // The last driver took the thread with it.
    EXPECT_FALSE(drv::GetIoLoopStats().running);
}

// A command that the device takes whole is written on the caller's thread:
// the I/O thread sleeps on, and the bytes are on the line in their order.
TEST_F(PtyConnection, CommandTheDeviceTakesLeavesTheIoThreadAsleep)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\direct", 4800, 7, "even", 1, "none");
    test::CommandServer commands;
    test::DriverPtr d(Make("P\\direct"));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
    ASSERT_TRUE(commands.Connect(static_cast<Byte_Client*>(d->GetClient())));
    ASSERT_TRUE(test::WaitUntil([] {
        const auto s = drv::GetIoLoopStats();
        return s.running && s.settled && s.timeoutMs == -1;
    }));
    const unsigned long asleep = drv::GetIoLoopStats().wakeups;
    for (int i = 0; i < 20; ++i) {
        const std::string command = "SEND " + std::to_string(i) + "\r";
        commands.Send(command);
        EXPECT_EQ(command, pty.ReadUntil("\r"));
    }
    EXPECT_EQ(asleep, drv::GetIoLoopStats().wakeups);
    commands.Disconnect();
}

TEST_F(PtyConnection, DestructWhileDataFlowsNeverReachesTheClientAfterwards)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\busy", 115200, 8, "none", 1, "none");
    for (int round = 0; round < 20; ++round) {
        auto client = std::make_unique<test::CollectingClient>();
        CDriver* d = Make("P\\busy", client.get());
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
        ASSERT_TRUE(pty.Write(std::string(2000, 'a')));
        ASSERT_TRUE(client->WaitFor("a"));
        // Without the Disconnect first: Destruct alone must be enough.
        Object::Destruct(d);
        // A client freed now would be used after free if the I/O thread
        // still delivered (the sanitizer build sees it).
        client.reset();
        tcflush(pty.Master(), TCIOFLUSH);
    }
}

// A host that closes a connection as soon as it hears that it was lost: the
// report comes on the I/O thread, which must survive losing its last driver
// from inside it.
class ClosingHandler : public Error_Handler {
public:
    void Error(const Object*, int code, const char*) override
    {
        if (code != CDriver::REPORT_LOST || m_driver == nullptr)
            return;
        Object::Destruct(m_driver);
        m_driver = nullptr;
        m_closed = true;
    }
    CDriver* m_driver = nullptr;
    std::atomic<bool> m_closed{false};
};

TEST_F(PtyConnection, HandlerMayEndTheDriverFromTheLossReport)
{
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->Ok());
    PointLinkAt(*pty);
    WriteSerialKey("P\\closing", 9600, 8, "none", 1, "none");
    ClosingHandler handler;
    handler.m_driver = CDriver::Construct("P\\closing", nullptr, nullptr, &handler, "closing", 0xffff, false);
    ASSERT_NE(nullptr, handler.m_driver);
    ASSERT_EQ(ADriver::DRV_RUNNING, handler.m_driver->Start(nullptr, -1, -1));
    pty->Close();
    EXPECT_TRUE(test::WaitUntil([&] { return handler.m_closed.load(); }));
    EXPECT_TRUE(test::WaitUntil([] { return !drv::GetIoLoopStats().running; }));
}

TEST_F(PtyConnection, DeviceThatTakesNothingDropsCommandsAndToldOnce)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\stuck", 9600, 8, "none", 1, "none");
    test::CommandServer commands;
    test::DriverPtr d(Make("P\\stuck"));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
    ASSERT_TRUE(commands.Connect(static_cast<Byte_Client*>(d->GetClient())));
    // Nobody reads the master: the queue fills faster than the tty takes it,
    // or the tty fills and then the queue.
    const std::string block(1024, 'c');
    for (int i = 0; i < 8192 && m_handler.Count(CDriver::REPORT_OVERFLOW) == 0; ++i)
        commands.Send(block);
    ASSERT_EQ(1, m_handler.Count(CDriver::REPORT_OVERFLOW));
    for (int i = 0; i < 100; ++i)
        commands.Send(block);
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_OVERFLOW));
    // Whether or not the tty is full, nothing is polled meanwhile.
    EXPECT_TRUE(test::WaitUntil([] {
        const auto s = drv::GetIoLoopStats();
        return s.waiting && s.timeoutMs == -1;
    }));
    EXPECT_EQ(ADriver::DRV_RUNNING, d->GetState());

    // What was queued goes out whole (a dropped command is dropped entirely),
    // and commands are taken again.
    // A marker, offered until the queue has room for it, ends the reading.
    const std::string marker = "SEND\r\n";
    std::string got;
    const auto end = std::chrono::steady_clock::now() + test::kDeadline;
    while (got.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
        commands.Send(marker);
        pollfd p{pty.Master(), POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            char buf[4096];
            const ssize_t n = ::read(pty.Master(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
        }
    }
    const auto at = got.find(marker);
    ASSERT_NE(std::string::npos, at);
    const std::string queued = got.substr(0, at);
    EXPECT_GE(queued.size(), 1024u);
    EXPECT_EQ(0u, queued.size() % 1024);
    EXPECT_EQ(std::string::npos, queued.find_first_not_of('c'));
    commands.Disconnect();
}

// Posts every chunk it is offered to a window as a heap block, as the
// module's byte adapter does; the window frees it.
constexpr UINT WM_CHUNK = WM_USER + 7;
constexpr long kChunkBytes = 5000;

class PostingClient : public Byte_Client {
public:
    explicit PostingClient(HWND hWnd) : m_hWnd(hWnd) {}
    bool Send(Byte_Server& server, CL_Mesg msg) override
    {
        if (msg == CL_DATA_AVAILABLE) {
            server.Request(1);
            return true;
        }
        if (msg != CL_DATA_READY)
            return Byte_Client::Send(server, msg);
        auto* block = new std::string(kChunkBytes, '\0');
        const long n = server.GetNBytes(reinterpret_cast<unsigned char*>(block->data()), kChunkBytes);
        block->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (!::PostMessageA(m_hWnd, WM_CHUNK, reinterpret_cast<WPARAM>(block), 0))
            delete block;
        return true;
    }

private:
    HWND m_hWnd;
};

class ChunkWindow : public CWnd {
public:
    ChunkWindow()
    {
        const RECT r = {0, 0, 0, 0};
        Create(nullptr, "chunks", 0, r, nullptr, 0);
    }
    ~ChunkWindow() override
    {
        MSG msg;
        while (PeekMessage(&msg, m_hWnd, WM_CHUNK, WM_CHUNK, PM_REMOVE))
            delete reinterpret_cast<std::string*>(msg.wParam);
        DestroyWindow();
    }
    std::string received;

protected:
    LRESULT OnChunk(WPARAM block, LPARAM)
    {
        auto* bytes = reinterpret_cast<std::string*>(block);
        received += *bytes;
        delete bytes;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ChunkWindow, CWnd)
    ON_MESSAGE(WM_CHUNK, OnChunk)
END_MESSAGE_MAP()

// A device that sends faster than its window takes the chunks: the
// connection stops reading at a few chunks in flight, the rest waits in the
// kernel, and every byte arrives in order once the window takes them.
TEST_F(PtyConnection, ConnectionHoldsItsReadsWhileItsWindowHasNotTakenItsChunks)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\flood", 9600, 8, "none", 1, "none");
    ChunkWindow window;
    PostingClient client(window.m_hWnd);
    test::DriverPtr d(Make("P\\flood", &client));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1)) << m_handler.Last();
    ::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK);

    std::string sent;
    auto fill = [&] {
        for (;;) {
            std::string more;
            for (int i = 0; i < 512; ++i)
                more += std::to_string(sent.size() + more.size()) + ";";
            const ssize_t n = ::write(pty.Master(), more.data(), more.size());
            if (n <= 0)
                return;
            sent.append(more, 0, static_cast<std::size_t>(n));
        }
    };
    // Nothing is taken from the queue: the connection reads up to its limit
    // and then waits, leaving the rest in the pty.
    ASSERT_TRUE(test::WaitUntil([&] {
        fill();
        return GetQueueLength() >= CDriver::MAX_CHUNKS_IN_FLIGHT;
    })) << sent.size() << " bytes sent, " << GetQueueLength() << " chunks queued";
    ASSERT_TRUE(test::WaitUntil([&] { return drv::GetIoLoopStats().settled; }));
    fill();
    ASSERT_TRUE(test::WaitUntil([&] { return drv::GetIoLoopStats().settled; }));
    EXPECT_LE(GetQueueLength(), CDriver::MAX_CHUNKS_IN_FLIGHT + 1);

    ASSERT_TRUE(test::WaitUntil([&] {
        qzwin::RunUntilIdle();
        return window.received.size() == sent.size();
    }));
    EXPECT_TRUE(window.received == sent);
    EXPECT_EQ(0, m_handler.Count(CDriver::REPORT_LOST));
}

// Connections whose windows share a thread hold back together once that
// many of their chunks wait, each well below its own limit: a simulated
// device keeps its answer, and every answer arrives once enough are taken.
TEST_F(PtyConnection, ConnectionsTogetherHoldTheirAnswersWhileTheirWindowsHaveNotTakenEnough)
{
    constexpr int kTogether = 4;
    constexpr int kConnections = 9;
    drv::Tuning t = drv::GetTuning();
    t.chunksInFlightAll = kTogether;
    t.simDelayMs = 0;
    drv::SetTuning(t);
    ChunkWindow window;
    PostingClient client(window.m_hWnd);
    std::vector<test::DriverPtr> drivers;
    std::vector<std::unique_ptr<test::CommandServer>> commands;
    for (int i = 0; i < kConnections; ++i) {
        const std::string key = "S\\sim" + std::to_string(i);
        WriteKey(key, {{"Device", "sim:ptb220"}});
        drivers.emplace_back(Make(key, &client));
        ASSERT_NE(nullptr, drivers.back());
        ASSERT_EQ(ADriver::DRV_RUNNING, drivers.back()->Start(nullptr, -1, -1)) << m_handler.Last();
        commands.push_back(std::make_unique<test::CommandServer>());
        ASSERT_TRUE(commands.back()->Connect(static_cast<Byte_Client*>(drivers.back()->GetClient())));
    }
    for (auto& c : commands)
        c->Send("SEND\r\n");
    ASSERT_TRUE(test::WaitUntil([] { return GetQueueLength() >= kTogether; }));
    ASSERT_TRUE(test::WaitUntil([] { return drv::GetIoLoopStats().settled; }));
    EXPECT_EQ(GetQueueLength(), kTogether);

    const std::uint64_t refusedBefore = qzwin::RefusedPosts();
    auto answers = [&] { return std::count(window.received.begin(), window.received.end(), '\n'); };
    ASSERT_TRUE(test::WaitUntil([&] {
        qzwin::RunUntilIdle();
        return answers() == kConnections;
    })) << window.received;
    EXPECT_EQ(qzwin::RefusedPosts(), refusedBefore);
    for (auto& c : commands)
        c->Disconnect();
}

// A second connection to a device that one holds is refused with the holder.
TEST_F(PtyConnection, SecondUserOfADeviceIsRefusedWithTheHolder)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\one", 9600, 8, "none", 1, "none");
    test::DriverPtr first(Make("P\\one"));
    test::DriverPtr second(Make("P\\one"));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(ADriver::DRV_RUNNING, first->Start(nullptr, -1, -1)) << m_handler.Last();
    EXPECT_EQ(ADriver::DRV_OPEN_FAILED, second->StartAndKeepTrying());
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_BUSY));
    EXPECT_NE(std::string::npos, m_handler.Last().find("in use by process " + std::to_string(::getpid())))
        << m_handler.Last();
    EXPECT_NE(std::string::npos, m_handler.Last().find("this host")) << m_handler.Last();
    first.reset();
    EXPECT_EQ(ADriver::DRV_RUNNING, second->Start(nullptr, -1, -1)) << m_handler.Last();
}

// An exclusive connection bars other openers while it runs and no longer
// once closed, even while another program keeps the tty open.
TEST_F(PtyConnection, ExclusiveConnectionGivesThePortBackWhenClosed)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PointLinkAt(pty);
    WriteSerialKey("P\\excl", 9600, 8, "none", 1, "none");
    const int held = ::open(pty.Name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto exclusive = [&] {
        int on = -1;
        return ::ioctl(held, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    {
        test::DriverPtr d(CDriver::Construct("P\\excl", nullptr, nullptr, &m_handler, "excl", 0xffff, true));
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1)) << m_handler.Last();
        EXPECT_EQ(exclusive(), 1);
    }
    EXPECT_EQ(exclusive(), 0);
    ::close(held);
}

}  // namespace
