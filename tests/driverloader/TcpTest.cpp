/*
 * Tests the driver's TCP connections against real sockets on the loopback address: refused,
 * hanging, working and lost. LoopbackServer plays the far end and can close its listener and its
 * connection separately, which lets a test stage an outage and then come back on the same port.
 * Reconnecting happens on the I/O thread, so the tests wait for reports and for the loop's wakeup
 * counter rather than for fixed times. The order of closing, listening and accepting decides what
 * the driver's next attempt meets.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "Support.h"

namespace {

// A listening socket on 127.0.0.1 that takes one connection at a time.
class LoopbackServer {
public:
    // port 0 picks a free one.
    explicit LoopbackServer(int port = 0)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Address reuse lets a later server bind the same port while an old connection on it is
        // still in TIME_WAIT, as the reconnect test needs.
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0) {
            ::close(m_listen);
            // A failed bind or listen leaves the object without a socket and with port 0; Ok tells
            // the caller.
            m_listen = -1;
            return;
        }
        // With port 0 the system chose the port at bind, and only getsockname tells which. It
        // overwrites the address that was asked for.
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackServer()
    {
        Drop(false);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    bool Ok() const { return m_listen >= 0; }
    int Port() const { return m_port; }
    bool Accept()
    {
        pollfd p{m_listen, POLLIN, 0};
        // The wait is bounded at 10 s, 10000 ms for poll, so a driver that doesn't connect fails
        // the test instead of blocking it in accept.
        if (::poll(&p, 1, static_cast<int>(test::kDeadline.count() * 1000)) != 1)
            return false;
        m_peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        return m_peer >= 0;
    }
    bool Write(const std::string& text)
    {
        // True only when one send took the whole text. MSG_NOSIGNAL turns a write to a closed
        // connection into an error; otherwise SIGPIPE would end the test program.
        return ::send(m_peer, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Returns what was received even if the needle did not come before the deadline, a close or an
    // error, so the caller's comparison shows it. Bytes that arrived behind the needle are
    // included.
    std::string ReadUntil(const std::string& needle)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + test::kDeadline;
        while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{m_peer, POLLIN, 0};
            // Polling in slices of 100 ms lets the loop look at the deadline again while nothing
            // arrives.
            if (::poll(&p, 1, 100) == 1) {
                char buf[256];
                const ssize_t n = ::recv(m_peer, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
    // reset: an RST instead of an orderly close.
    void Drop(bool reset)
    {
        if (m_peer < 0)
            return;
        if (reset) {
            // Lingering switched on with a time of zero makes close discard unsent data and send
            // an RST.
            linger l{1, 0};
            ::setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(m_peer);
        m_peer = -1;
    }
    // Closes the listener alone. A connection already accepted lives on until Drop.
    void StopListening()
    {
        ::close(m_listen);
        m_listen = -1;
    }

private:
    int m_listen = -1;
    int m_peer = -1;
    int m_port = 0;
};

class TcpConnection : public test::StoreTest {
protected:
    void WriteTcpKey(const std::string& key, const std::string& host, int port)
    {
        // The address contains letters and slashes, so WriteKey stores it as a string.
        WriteKey(key, {{"Device", "tcp://" + host + ":" + std::to_string(port)}});
    }
    // A connection to a port of 127.0.0.1 where nothing listens now.
    CDriver* MakeRefused(int& port)
    {
        {
            // The probe lives only in this inner block: it finds a free port and has closed it
            // before the driver is made. If it got none, port is 0, which the callers check.
            LoopbackServer probe;
            port = probe.Ok() ? probe.Port() : 0;
        }
        WriteTcpKey("T\\refused", "127.0.0.1", port);
        return Make("T\\refused");
    }
};

TEST_F(TcpConnection, RefusedAtStartGivesOpenFailed)
{
    int port = 0;
    test::DriverPtr d(MakeRefused(port));
    ASSERT_GT(port, 0);
    ASSERT_NE(nullptr, d);
    // Start gives the outcome of the connect itself, so the report is already there and needs no
    // wait.
    EXPECT_EQ(ADriver::DRV_OPEN_FAILED, d->Start(nullptr, -1, -1));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_OPEN_FAILED));
    EXPECT_NE(std::string::npos, m_handler.Last().find("refused")) << m_handler.Last();
}

// The host's start never waits for a connect: it ends on the I/O thread,
// and one that is refused is told once and tried again until a server
// listens.
TEST_F(TcpConnection, RefusedWhenKeptTryingIsToldOnceAndTriedUntilAServerListens)
{
    int port = 0;
    test::DriverPtr d(MakeRefused(port));
    ASSERT_GT(port, 0);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(ADriver::DRV_RECONNECTING, d->StartAndKeepTrying());
    ASSERT_TRUE(m_handler.WaitFor(CDriver::REPORT_OPEN_FAILED)) << m_handler.Last();
    EXPECT_NE(std::string::npos, m_handler.Last().find("refused")) << m_handler.Last();
    EXPECT_NE(std::string::npos, m_handler.Last().find("trying again")) << m_handler.Last();
    const unsigned long before = drv::GetIoLoopStats().wakeups;
    // Three more wakeups of the I/O thread give the retries time to fail again; a report for each
    // failure would then show in the count below.
    EXPECT_TRUE(test::WaitUntil([&] { return drv::GetIoLoopStats().wakeups >= before + 3; }));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_OPEN_FAILED));

    // The server takes the very port that was refused, so the next retry reaches it without any
    // change to the driver.
    LoopbackServer server(port);
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(m_handler.WaitFor(CDriver::REPORT_BACK));
    EXPECT_NE(std::string::npos, m_handler.Last().find("is open after all")) << m_handler.Last();
    // The report may be seen before the new state is, so the state is polled.
    EXPECT_TRUE(test::WaitUntil([&] { return d->GetState() == ADriver::DRV_RUNNING; }));
}

// A server whose backlog is full takes no SYN: the connect hangs. The
// host's start returns at once; the time-out is told and the connect tried
// again.
TEST_F(TcpConnection, HangingConnectReturnsAtOnceAndTimesOut)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 0));
    // The address now holds the port the system chose; the fillers and the settings key both use
    // it.
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // The fillers don't block, because a connect that finds the queue full would hang the test
        // itself. Their results don't matter, and they stay open until the driver is gone.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    drv::Tuning tuning = drv::GetTuning();
    const drv::Tuning saved = tuning;
    // The time-out lies above the 250 ms allowed to the start below: a start that waited for the
    // connect would take at least 300 ms and fail.
    tuning.connectTimeoutMs = 300;
    drv::SetTuning(tuning);
    WriteTcpKey("T\\hang", "127.0.0.1", ntohs(a.sin_port));
    test::DriverPtr d(Make("T\\hang"));
    ASSERT_NE(nullptr, d);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(ADriver::DRV_RECONNECTING, d->StartAndKeepTrying());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    EXPECT_TRUE(m_handler.WaitFor(CDriver::REPORT_OPEN_FAILED));
    EXPECT_NE(std::string::npos, m_handler.Last().find("no answer within 300 ms")) << m_handler.Last();
    // The driver goes first, so its retries end before the tuning is restored and the full queue
    // is taken down.
    d.reset();
    drv::SetTuning(saved);
    for (int c : fillers)
        ::close(c);
    ::close(listener);
}

TEST_F(TcpConnection, NameThatNeedsALookupIsRefused)
{
    WriteTcpKey("T\\named", "weather.example", 4001);
    test::DriverPtr d(Make("T\\named"));
    ASSERT_NE(nullptr, d);
    // A host name fails in Start itself, and the message tells which forms of address are
    // accepted.
    EXPECT_EQ(ADriver::DRV_OPEN_FAILED, d->Start(nullptr, -1, -1));
    EXPECT_NE(std::string::npos, m_handler.Last().find("numeric address or localhost"));
}

class TcpBothWays : public TcpConnection, public testing::WithParamInterface<const char*> {};

TEST_P(TcpBothWays, BytesGoBothWays)
{
    LoopbackServer server;
    ASSERT_TRUE(server.Ok());
    WriteTcpKey("T\\io", GetParam(), server.Port());
    test::CollectingClient client;
    test::CommandServer commands;
    test::DriverPtr d(Make("T\\io", &client));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1)) << m_handler.Last();
    // The driver can be running before this call, since the system completes the handshake for a
    // listening socket and queues the connection until it is accepted.
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(commands.Connect(static_cast<Byte_Client*>(d->GetClient())));
    commands.Send("SEND\r\n");
    EXPECT_EQ("SEND\r\n", server.ReadUntil("\n"));
    ASSERT_TRUE(server.Write("1013.25 hPa \r\n"));
    EXPECT_TRUE(client.WaitFor("1013.25 hPa \r\n"));
    commands.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Hosts, TcpBothWays, testing::Values("127.0.0.1", "localhost"));

class TcpLoss : public TcpConnection, public testing::WithParamInterface<bool> {};

TEST_P(TcpLoss, ServerGoneIsToldOnceAndReconnectedWhenBack)
{
    // Held by pointer so that the test can put a second server in its place on the same port.
    auto server = std::make_unique<LoopbackServer>();
    ASSERT_TRUE(server->Ok());
    const int port = server->Port();
    WriteTcpKey("T\\loss", "127.0.0.1", port);
    test::CollectingClient client;
    test::DriverPtr d(Make("T\\loss", &client));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
    ASSERT_TRUE(server->Accept());

    // The serial server restarts: the connection is reset (or closed) and
    // nothing listens for a while.
    server->StopListening();
    // The listener is closed before the connection is dropped. The other way round, a quick retry
    // could still reach the old listener and the outage would not be seen.
    server->Drop(GetParam());
    ASSERT_TRUE(m_handler.WaitFor(CDriver::REPORT_LOST));
    const unsigned long before = drv::GetIoLoopStats().wakeups;
    // Several wakeups pass while nothing listens, so a repeated loss report or an early report of
    // success would show in the two counts.
    EXPECT_TRUE(test::WaitUntil([&] { return drv::GetIoLoopStats().wakeups >= before + 3; }));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_LOST));
    EXPECT_EQ(0, m_handler.Count(CDriver::REPORT_BACK));

    // The new server is built before the old one is destroyed. That works because the old one no
    // longer holds the port.
    server = std::make_unique<LoopbackServer>(port);
    ASSERT_TRUE(server->Ok());
    ASSERT_TRUE(server->Accept());
    ASSERT_TRUE(m_handler.WaitFor(CDriver::REPORT_BACK));
    // The same client receives these bytes without being connected again, so its link to the
    // driver outlasted the loss.
    ASSERT_TRUE(server->Write(" 992.60 hPa \r\n"));
    EXPECT_TRUE(client.WaitFor(" 992.60 hPa \r\n"));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_LOST));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_BACK));
}

INSTANTIATE_TEST_SUITE_P(Ways, TcpLoss, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Reset" : "Closed"; });

}  // namespace
