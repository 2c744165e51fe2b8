// instrument-sim as a program: started without a shell, talked to over the
// pty link or the loopback port it names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the environment of the test.
extern char** environ;

namespace {

// Bounds each waiting loop below, so a simulator that hangs fails its test instead of stopping the
// run.
constexpr auto kDeadline = std::chrono::seconds(10);

// Owns one child process and the reading end of its standard output. A positive m_pid means a
// child not yet reaped.
class Program {
public:
    explicit Program(std::vector<std::string> args)
    {
        // The path goes in before any pointer is taken, since the insertion may move the strings.
        // args is the constructor's own copy, so the pointers in argv hold until the spawn is
        // done.
        args.insert(args.begin(), INSTRUMENT_SIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // The flag closes both pipe ends in the child at exec; only the copy made on standard
        // output by dup2 stays open. If the pipe fails, m_pid stays -1 and Started() is false.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has closed its writing end, or read would never see the end of output after
        // the child exits.
        m_out = out[0];
    }
    ~Program()
    {
        // After a successful Wait m_pid is -1, so no signal goes to a process number that may
        // since belong to another. Otherwise waitpid reaps the child.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    bool Started() const { return m_pid > 0; }

    // The first line it prints: that it is ready, and where.
    std::string ReadyLine()
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            // Each poll lasts at most 100 ms, so the deadline is looked at regularly. Reading one
            // byte at a time takes nothing from the pipe beyond the newline. On timeout or end of
            // output the caller gets what came so far.
            if (::poll(&p, 1, 100) == 1) {
                char c;
                if (::read(m_out, &c, 1) != 1)
                    break;
                line.push_back(c);
            }
        }
        return line;
    }

    // Its exit status, or -1 when it does not end in time.
    int Wait()
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A child ended by a signal gives 128 plus its number, as shells do: SIGTERM, 15,
                // gives 143. On a timeout m_pid is kept, so the destructor still ends the child.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// Sends the command and collects whatever arrives until the mark is seen. The result may be short
// after a timeout, or run past the mark if more came in the same read. A failed or partial write
// gives an empty string.
std::string Exchange(int fd, const std::string& command, const std::string& until)
{
    if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return {};
    std::string got;
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            char buf[128];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    return got;
}

class InstrumentSim : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
    qztest::TempFolder m_folder{ "qzsim" };
    // Refers into m_folder, so it must be declared after it: members are initialised in the order
    // of declaration.
    const std::string& m_dir = m_folder.Path();
};

TEST_F(InstrumentSim, PtyLinkAnswersWithFactoryLineAndGoesAway)
{
    const std::string link = m_dir + "/ttyPTB";
    Program sim({"ptb220", "--pty", link, "--delay-ms", "1", "--exit-after", "2"});
    ASSERT_TRUE(sim.Started());
    // Waiting for this line also orders the steps, as the link may not exist before it.
    EXPECT_NE(std::string::npos, sim.ReadyLine().find(link));

    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(0, ::tcgetattr(fd, &tio));
    EXPECT_EQ(B9600, ::cfgetospeed(&tio));
    // With line mode or echo left on, the terminal layer would hold input back or return the
    // command to the simulator's side.
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO));
    EXPECT_EQ("1013.25 hPa \r\n", Exchange(fd, "SEND\r\n", "\n"));
    // The reading may have drifted since the first answer, so only the unit and the line end are
    // checked. This second answer uses up the limit of --exit-after, and the program ends by
    // itself.
    EXPECT_NE(std::string::npos, Exchange(fd, "SEND\r", "\n").find(" hPa \r\n"));
    ::close(fd);
    EXPECT_EQ(0, sim.Wait());
    // symlink_status looks at the link itself. Following it would report a dangling link as
    // missing even if it had been left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(InstrumentSim, TcpPortOnLoopbackWithEcho)
{
    Program sim({"hmp243", "--tcp", "0", "--echo", "--delay-ms", "1"});
    ASSERT_TRUE(sim.Started());
    const std::string ready = sim.ReadyLine();
    const auto colon = ready.rfind(':');
    ASSERT_NE(std::string::npos, colon) << ready;
    // Port 0 lets the system choose a free one, so the real number is taken from behind the last
    // colon of the ready line.
    const int port = std::atoi(ready.c_str() + colon + 1);
    ASSERT_GT(port, 0) << ready;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // The command ends in LF CR, but the echo ends in CR LF. The prompt comes last, which makes it
    // the mark to wait for.
    EXPECT_EQ("SEND\r\nRH= 45.2 %RH T= 22.1 'C\r\n>", Exchange(fd, "SEND\n\r", ">"));
    ::close(fd);
}

TEST_F(InstrumentSim, RefusesToReplaceAFileWithItsLink)
{
    const std::string link = m_dir + "/precious";
    FILE* f = std::fopen(link.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    Program sim({"hmp243", "--pty", link});
    ASSERT_TRUE(sim.Started());
    // A refused link gives status 1, while a bad command line gives 2 in the next test. The file
    // must still be a regular one afterwards, not a link.
    EXPECT_EQ(1, sim.Wait());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
}

TEST_F(InstrumentSim, BadCommandLineExitsWithUsage)
{
    Program sim({"hmp243", "--tcp", "1", "--drop", "2"});
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(2, sim.Wait());
}

}  // namespace
