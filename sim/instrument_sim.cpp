// instrument-sim: an HMP243 or PTB220 on a pty (named by a symlink) or on a
// TCP port of 127.0.0.1, answering SEND like the instrument, with knobs for
// the faults that real lines show.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "posix/PtyPair.h"
#include "posix/UniqueFd.h"
#include "sim/PendingOutput.h"
#include "sim/SimArgs.h"

namespace {

using Clock = std::chrono::steady_clock;

using Fd = qzposix::UniqueFd;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "instrument-sim: %s\n", what.c_str());
}

// Reads errno, so call it before anything else can change it.
std::string Errno(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The instrument's factory line: 7 data bits, even parity, 1 stop bit.
bool SetFactoryLine(int fd, const std::string& model)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // cfmakeraw has set 8 bits and no parity, so this must follow it; the size bits are cleared
    // first because CS7 is or-ed in.
    tio.c_cflag &= ~(CSIZE | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS7 | PARENB | CLOCAL | CREAD;
    const speed_t speed = model == "hmp243" ? B4800 : B9600;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The link is ours to make and to replace when it is a symlink; anything
// else under that name is left alone.
bool MakeLink(const std::string& link, const std::string& target)
{
    // lstat looks at the link itself; stat would follow an old link to its pty and see no symlink.
    struct stat st{};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        Fail(link + " exists and is not a symlink");
        return false;
    }
    if (!qzposix::ReplaceLink(target, link, ".instrument-sim")) {
        Fail(Errno(link.c_str()));
        return false;
    }
    return true;
}

// Removes the link only while it still points at this run's slave, since another run may have
// taken the name over.
void RemoveLink(const std::string& link, const std::string& target)
{
    char buf[512];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

// A single-threaded poll loop around one model and at most one connection, m_io. In pty mode m_io
// is the master, m_slave stays open and m_listen is unset; in TCP mode m_listen is set and m_io is
// empty until a caller comes. Receive, SendDue and Loop therefore use m_listen.Valid() to tell the
// modes apart. Received bytes go through the model into m_pending and leave from there when due.
class Simulator {
public:
    explicit Simulator(const sim::SimArgs& args) : m_args(args), m_model(sim::MakeModel(args.model, args.options)) {}

    int Run()
    {
        // Signals are blocked before the link exists, so a SIGTERM that comes once it does ends
        // Loop and the link is still removed.
        if (!m_model || !SetUpSignals() || !(m_args.ptyLink.empty() ? OpenTcp() : OpenPty()))
            return 1;
        int rc = Loop();
        if (!m_args.ptyLink.empty())
            RemoveLink(m_args.ptyLink, m_slaveName);
        return rc;
    }

private:
    bool SetUpSignals()
    {
        // The signals must be blocked, or their default action would end the process before
        // signalfd could report them.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        m_signals.Reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!m_signals.Valid())
            Fail(Errno("signalfd"));
        return m_signals.Valid();
    }

    bool OpenPty()
    {
        qzposix::PtyPair pty;
        if (!qzposix::OpenPty(pty)) {
            Fail(Errno("openpty"));
            return false;
        }
        m_io = std::move(pty.master);
        // Held open so that reads on the master do not fail with EIO whenever the last client
        // closes its end.
        m_slave = std::move(pty.slave);
        m_slaveName = pty.name;
        ::fcntl(m_io.Get(), F_SETFL, ::fcntl(m_io.Get(), F_GETFL) | O_NONBLOCK);
        if (!SetFactoryLine(m_slave.Get(), m_args.model))
            Fail(Errno("line settings"));
        if (!MakeLink(m_args.ptyLink, m_slaveName))
            return false;
        std::printf("instrument-sim: %s ready on %s -> %s\n", m_args.model.c_str(), m_args.ptyLink.c_str(),
                    m_slaveName.c_str());
        // stdout is block-buffered when piped; a program waiting for this line needs it now.
        std::fflush(stdout);
        return true;
    }

    bool OpenTcp()
    {
        m_listen.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int on = 1;
        ::setsockopt(m_listen.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_args.tcpPort));
        if (!m_listen.Valid() || ::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen.Get(), 4) != 0) {
            Fail(Errno("listen"));
            return false;
        }
        // Port 0 lets the kernel choose, so the real number is read back for the line below.
        socklen_t len = sizeof a;
        ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), &len);
        std::printf("instrument-sim: %s ready on 127.0.0.1:%d\n", m_args.model.c_str(), ntohs(a.sin_port));
        std::fflush(stdout);
        return true;
    }

    int TimeoutMs() const
    {
        const auto first = m_pending.First();
        if (!first)
            return -1;
        // Rounded up: with 0.4 ms left, 0 would make the loop spin until the piece is due, while 1
        // sleeps past it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count());
    }

    void Accept()
    {
        const int fd = ::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // The newest caller wins: an old connection may be dead without
        // knowing it.
        m_io.Reset(fd);
        // What was waiting was meant for the old caller. The model is kept, so its readings and
        // its count of answers run on.
        m_pending.Clear();
    }

    void Receive()
    {
        char buf[512];
        const ssize_t n = ::read(m_io.Get(), buf, sizeof buf);
        if (n > 0) {
            m_pending.Feed(*m_model, buf, static_cast<std::size_t>(n), Clock::now());
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // A pty master keeps its slave open, so only a TCP peer goes.
        if (m_listen.Valid()) {
            m_io.Reset();
            m_pending.Clear();
        }
    }

    void SendDue()
    {
        m_pending.TakeDue(Clock::now(), [this](std::string_view bytes) {
            if (m_io.Valid()) {
                // Nobody reading: the bytes are lost, as on a real line.
                [[maybe_unused]] ssize_t n = m_listen.Valid()
                                                 ? ::send(m_io.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                                 : ::write(m_io.Get(), bytes.data(), bytes.size());
            }
        });
    }

    // Closing the master hangs the slave up and throws away what it has not
    // read yet; the last answer is given a moment to be read. The kernel
    // moves written bytes to the slave a little later, so an empty queue
    // right away proves nothing.
    void DrainPty()
    {
        constexpr int kLingerMs = 100;
        constexpr int kDrainStepMs = 10;
        constexpr int kDrainSteps = 100;
        if (!m_slave.Valid())
            return;
        ::poll(nullptr, 0, kLingerMs);
        // At most 100 steps of 10 ms, so with the linger a client that never reads holds up the
        // exit for about 1.1 s.
        for (int i = 0; i < kDrainSteps; ++i) {
            int queued = 0;
            if (::ioctl(m_slave.Get(), TIOCINQ, &queued) != 0 || queued == 0)
                return;
            ::poll(nullptr, 0, kDrainStepMs);
        }
    }

    int Loop()
    {
        for (;;) {
            // An answer counts when its command is handled, not when it is sent: with --exit-after
            // 1 and a delay of 30 ms the count is 1 at once, so the queue must be empty too.
            if (m_args.exitAfter > 0 && m_model->Answers() >= m_args.exitAfter && m_pending.Empty()) {
                DrainPty();
                return 0;
            }
            pollfd fds[3];
            int n = 0;
            fds[n++] = {m_signals.Get(), POLLIN, 0};
            if (m_listen.Valid())
                fds[n++] = {m_listen.Get(), POLLIN, 0};
            // The connection's slot moves: 1 on a pty, 2 with a listener. If there is no
            // connection, n stays equal to ioAt and the slot is not looked at.
            const int ioAt = n;
            if (m_io.Valid())
                fds[n++] = {m_io.Get(), POLLIN, 0};
            const int r = ::poll(fds, static_cast<nfds_t>(n), TimeoutMs());
            if (r < 0 && errno != EINTR) {
                Fail(Errno("poll"));
                return 1;
            }
            if (r > 0 && (fds[0].revents & POLLIN))
                return 0;
            // One or the other per pass, because Accept replaces m_io and leaves its slot stale.
            // Any event on the connection goes to Receive, as a hang-up may come without POLLIN
            // and would otherwise wake poll again and again.
            if (m_listen.Valid() && r > 0 && (fds[1].revents & POLLIN))
                Accept();
            else if (ioAt < n && r > 0 && fds[ioAt].revents != 0)
                Receive();
            SendDue();
        }
    }

    sim::SimArgs m_args;
    std::unique_ptr<sim::InstrumentModel> m_model;
    Fd m_signals, m_listen, m_io, m_slave;
    std::string m_slaveName;
    sim::PendingOutput m_pending;
};

}  // namespace

// Exit codes: 2 for a bad command line, 1 when set-up or poll fails, otherwise 0.
int main(int argc, char** argv)
{
    sim::SimArgs args;
    std::string error;
    if (!sim::ParseSimArgs(argc, argv, args, error)) {
        Fail(error);
        std::fputs(sim::SimUsage().c_str(), stderr);
        return 2;
    }
    if (!args.print.empty()) {
        std::fputs(args.print.c_str(), stdout);
        return 0;
    }
    return Simulator(args).Run();
}
