// A device or an output that misbehaves costs its own station or its own
// samples, never the station beside it: a probe that floods, a TCP server
// whose connect hangs, outputs nobody reads, a device two users want, a probe
// that goes quiet, a device that comes late. The station beside keeps every
// sample (judged by sample times) and SIGTERM is handled within a second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "HostRun.h"
#include "PtyInstrument.h"
#include "posix/PtyPair.h"
#include "posix/UniqueFd.h"
#include "sim/Formats.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using qzposix::UniqueFd;

constexpr auto SIGNAL_LIMIT = 1000ms;
constexpr size_t PIPE_FILL = 1 << 20;  // more than any pipe holds by default
constexpr const char* LINE_END = "\r\n";

// A probe that sends valid answers unasked, as fast as the pty takes them.
class Flooder {
public:
    explicit Flooder(const std::string& link) : m_link(link)
    {
        if (!qzposix::OpenPty(m_pty))
            return;
        qzposix::MakeRaw(m_pty.slave.Get());
        m_linked = qzposix::ReplaceLink(m_pty.name, m_link);
        m_thread = std::thread([this] { Flood(); });
    }
    ~Flooder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::unlink(m_link.c_str());
    }
    bool Ok() const { return m_linked; }
    std::uint64_t Sent() const { return m_sent.load(); }

private:
    void Flood()
    {
        std::string block;
        while (block.size() < 4096)
            block += sim::FormatHmp243(45.2, 22.1) + LINE_END;
        ::fcntl(m_pty.master.Get(), F_SETFL, ::fcntl(m_pty.master.Get(), F_GETFL) | O_NONBLOCK);
        char sink[256];
        while (!m_stop.load()) {
            // Polls are read and forgotten, so the host's writes never block.
            while (::read(m_pty.master.Get(), sink, sizeof sink) > 0) {
            }
            const ssize_t n = ::write(m_pty.master.Get(), block.data(), block.size());
            if (n > 0) {
                m_sent += static_cast<std::uint64_t>(n);
                continue;
            }
            pollfd p{ m_pty.master.Get(), POLLOUT, 0 };
            ::poll(&p, 1, 20);
        }
    }

    std::string m_link;
    qzposix::PtyPair m_pty;
    bool m_linked = false;
    std::atomic<bool> m_stop{ false };
    std::atomic<std::uint64_t> m_sent{ 0 };
    std::thread m_thread;
};

// A listening socket on 127.0.0.1 that never accepts and never sends. With
// its backlog filled first, a further connect hangs.
class DeafServer {
public:
    explicit DeafServer(bool hangConnects)
    {
        m_listen.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (!m_listen.Valid() || ::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen.Get(), hangConnects ? 0 : 4) != 0 ||
            ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        for (int i = 0; hangConnects && i < 4; ++i) {
            UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(c.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(std::move(c));
        }
    }
    std::string Device() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    bool Ok() const { return m_port > 0; }

private:
    UniqueFd m_listen;
    std::vector<UniqueFd> m_fillers;
    int m_port = 0;
};

class Isolation : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        m_beside = std::make_unique<Sim>(m_folder, "hmp243", BesideLink());
        ASSERT_TRUE(m_beside->WaitReady());
        ASSERT_EQ(m_host.AddStation("Beside", BesideLink(), ""), "");
    }
    std::string BesideLink() const { return m_folder.File("usb-beside"); }

    // Runs until the station beside has count more samples.
    void RunFor(size_t count)
    {
        const size_t before = GpsTimes(m_host.Samples(), "Beside").size();
        EXPECT_TRUE(qzhosttest::WaitUntil(
            [&] { return GpsTimes(m_host.Samples(), "Beside").size() >= before + count; }, 60s))
            << m_host.Log();
    }
    // SIGTERM is handled in time, the host ends cleanly and the station
    // beside has every sample, in the CSV or the JSON Lines file.
    void StopAndCheckBeside(size_t atLeast, bool fromJson = false)
    {
        ASSERT_TRUE(m_host.Running()) << m_host.Log();
        int status = -1;
        EXPECT_TRUE(m_host.StopHandledWithin(SIGNAL_LIMIT, status)) << m_host.Log();
        EXPECT_EQ(status, 0) << m_host.Log();
        const std::vector<double> times =
            fromJson ? m_host.JsonGpsTimes("Beside") : GpsTimes(m_host.Samples(), "Beside");
        EXPECT_GE(times.size(), atLeast) << m_host.Log();
        EXPECT_EQ(MissingIntervals(times), 0) << m_host.Log();
        EXPECT_TRUE(Repeated(times).empty()) << m_host.Log();
    }

    Folder m_folder;
    HostRun m_host{ m_folder };
    std::unique_ptr<Sim> m_beside;
};

TEST_F(Isolation, FloodingProbeCostsItsOwnStationOnly)
{
    Flooder flood(m_folder.File("usb-flood"));
    ASSERT_TRUE(flood.Ok());
    ASSERT_EQ(m_host.AddStation("Flood", m_folder.File("usb-flood"), ""), "");
    ASSERT_TRUE(m_host.Start());
    RunFor(12);
    EXPECT_GT(flood.Sent(), 0u);

    const std::vector<Sample> samples = m_host.Samples();
    const std::vector<double> flooded = GpsTimes(samples, "Flood");
    // One sample per poll at most: the unasked answers are dropped, told once.
    EXPECT_TRUE(Repeated(flooded).empty());
    EXPECT_LE(flooded.size(), GpsTimes(samples, "Beside").size() + 3);
    // The station driver drops them before the host sees them, and tells
    // it once for the connection.
    EXPECT_EQ(m_host.LogLines({ "usb-flood", "no poll asked for" }), 1) << m_host.Log();
    StopAndCheckBeside(12);
}

TEST_F(Isolation, HangingConnectHoldsUpNothing)
{
    DeafServer server(true);
    ASSERT_TRUE(server.Ok());
    ASSERT_EQ(m_host.AddStation("Hang", server.Device(), ""), "");
    ASSERT_TRUE(m_host.Start());
    RunFor(3);
    // Every reload starts the failed or waiting stations again.
    for (int i = 0; i < 3; ++i) {
        m_host.Signal(SIGHUP);
        RunFor(2);
    }
    EXPECT_EQ(m_host.LogLines({ "Hang", "no answer within" }), 1) << m_host.Log();
    StopAndCheckBeside(9);
}

// An output with nobody reading it: a FIFO for the CSV, or standard output
// to a pipe, each already full when the host starts.
TEST_F(Isolation, StalledOutputLosesItsOwnSamplesOnly)
{
    for (const bool fifo : { true, false }) {
        SCOPED_TRACE(fifo ? "FIFO" : "standard output");
        Folder folder;
        HostRun host(folder);
        Sim probe(folder, "hmp243", folder.File("usb-probe"));
        ASSERT_TRUE(probe.WaitReady());
        ASSERT_EQ(host.AddStation("Beside", folder.File("usb-probe"), ""), "");

        HostOptions options;
        UniqueFd full;
        int pipeEnds[2] = { -1, -1 };
        if (fifo) {
            options.csv = "fifo.csv";
            ASSERT_EQ(::mkfifo(folder.File(options.csv).c_str(), 0600), 0);
            full.Reset(::open(folder.File(options.csv).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        } else {
            ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK), 0);
            ::fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
            full.Reset(pipeEnds[1]);
            options.stdoutFd = pipeEnds[1];
        }
        ASSERT_TRUE(full.Valid());
        const std::string fill(PIPE_FILL, 'x');
        ASSERT_GT(::write(full.Get(), fill.data(), fill.size()), 0);
        if (!fifo)  // the host's end blocks, as a pipe handed to a program does
            ::fcntl(pipeEnds[1], F_SETFL, 0);
        ASSERT_TRUE(host.Start(options));
        if (!fifo) {
            ::fcntl(pipeEnds[1], F_SETFD, FD_CLOEXEC);
        }

        EXPECT_TRUE(qzhosttest::WaitUntil([&] { return host.JsonGpsTimes("Beside").size() >= 8; }, 60s))
            << host.Log();
        ASSERT_TRUE(host.Running()) << host.Log();
        int status = -1;
        EXPECT_TRUE(host.StopHandledWithin(SIGNAL_LIMIT, status)) << host.Log();
        EXPECT_EQ(status, 3) << host.Log();  // the stalled output lost samples
        const std::vector<double> times = host.JsonGpsTimes("Beside");
        EXPECT_EQ(MissingIntervals(times), 0) << host.Log();
        EXPECT_EQ(host.LogLines({ fifo ? "fifo.csv" : "console", "samples are lost" }), 1) << host.Log();
        EXPECT_EQ(host.LogLines({ "samples were lost by the outputs" }), 1) << host.Log();
        if (pipeEnds[0] >= 0)
            ::close(pipeEnds[0]);
    }
}

TEST_F(Isolation, DeviceHasOneUserOnly)
{
    // A second station of this host on the same device is refused by
    // station add, and by the host when it was written past station add.
    EXPECT_NE(m_host.AddStation("Twin", BesideLink(), "").find("is used by station \"Beside\" already"),
              std::string::npos);
    ASSERT_EQ(m_host.ImportStation("Twin", BesideLink()), "");
    ASSERT_TRUE(m_host.Start());
    RunFor(3);
    EXPECT_EQ(m_host.LogLines({ "Twin", "cannot start", "is station \"Beside\"'s already" }), 1) << m_host.Log();

    // A second host on the same device is refused and ends.
    Folder other;
    HostRun second(other);
    ASSERT_EQ(second.AddStation("Beside", BesideLink(), ""), "");
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.Wait(), 1) << second.Log();
    EXPECT_EQ(second.LogLines({ "cannot start", "usb-beside", "in use by process", "(qzhost)" }), 1)
        << second.Log();
    RunFor(3);
    StopAndCheckBeside(6);
}

// A probe that stops answering for a while, a TCP probe whose server takes
// the connection and never sends, and a barometer that goes quiet: one
// warning each, and one line when the first answers again.
TEST_F(Isolation, SilenceIsToldOnceAndSoIsItsEnd)
{
    constexpr int ANSWERED = 3;
    constexpr int QUIET = 6;
    PtyInstrument quiet(m_folder.File("usb-quiet"), [](int poll) {
        return poll <= ANSWERED || poll > ANSWERED + QUIET ? sim::FormatHmp243(40.0, 20.0) + LINE_END
                                                            : std::string();
    });
    ASSERT_TRUE(quiet.Ok());
    DeafServer mute(false);
    ASSERT_TRUE(mute.Ok());
    Sim probe(m_folder, "hmp243", m_folder.File("usb-probe"));
    Sim barometer(m_folder, "ptb220", m_folder.File("usb-barometer"), { "--silent-after", "3" });
    ASSERT_TRUE(probe.WaitReady());
    ASSERT_TRUE(barometer.WaitReady());
    ASSERT_EQ(m_host.AddStation("Quiet", m_folder.File("usb-quiet"), ""), "");
    ASSERT_EQ(m_host.AddStation("Mute", mute.Device(), ""), "");
    ASSERT_EQ(m_host.AddStation("Baro", m_folder.File("usb-probe"), m_folder.File("usb-barometer")), "");
    ASSERT_TRUE(m_host.Start());

    EXPECT_TRUE(qzhosttest::WaitUntil([&] { return m_host.LogLines({ "Quiet", "answers again" }) == 1; }, 60s))
        << m_host.Log();
    RunFor(2);
    EXPECT_EQ(m_host.LogLines({ "Quiet", "has not answered since" }), 1) << m_host.Log();
    EXPECT_EQ(m_host.LogLines({ "Mute", "has not answered since the station started" }), 1) << m_host.Log();
    EXPECT_EQ(m_host.LogLines({ "Mute", "answers again" }), 0) << m_host.Log();
    EXPECT_TRUE(qzhosttest::WaitUntil(
        [&] { return m_host.LogLines({ "Baro", "the barometer has not answered since" }) == 1; }, 30s))
        << m_host.Log();
    EXPECT_EQ(m_host.LogLines({ "Baro", "probe", "has not answered" }), 0) << m_host.Log();
    StopAndCheckBeside(10);
}

TEST_F(Isolation, DeviceMissingAtStartIsOpenedWhenItComes)
{
    ASSERT_EQ(m_host.AddStation("Late", m_folder.File("usb-late"), ""), "");
    ASSERT_TRUE(m_host.Start());
    RunFor(4);
    Sim late(m_folder, "hmp243", m_folder.File("usb-late"));
    ASSERT_TRUE(late.WaitReady());
    // Within a few back-off rounds, not at the next reload.
    EXPECT_TRUE(qzhosttest::WaitUntil([&] { return GpsTimes(m_host.Samples(), "Late").size() >= 2; }, 10s))
        << m_host.Log();
    EXPECT_EQ(m_host.LogLines({ "usb-late", "cannot be opened", "trying again" }), 1) << m_host.Log();
    EXPECT_EQ(m_host.LogLines({ "usb-late", "is open after all" }), 1) << m_host.Log();
    StopAndCheckBeside(6);
}

}  // namespace
}  // namespace faults
