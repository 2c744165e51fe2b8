#include "PtyInstrument.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace faults {

namespace {

constexpr int POLL_STEP_MS = 20;
constexpr std::string_view POLL_COMMAND = "SEND";

}  // namespace

PtyInstrument::PtyInstrument(const std::string& link, AnswerFn answer) : m_link(link), m_answer(std::move(answer))
{
    char name[128];
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // Not to be inherited: a host started later would keep the pty alive.
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // Raw until the host sets the line itself: no echo of what we write.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    const std::string tmp = m_link + ".new";
    ::unlink(tmp.c_str());
    m_linked = ::symlink(name, tmp.c_str()) == 0 && ::rename(tmp.c_str(), m_link.c_str()) == 0;
    m_thread = std::thread([this] { Serve(); });
}

PtyInstrument::~PtyInstrument()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::unlink(m_link.c_str());
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyInstrument::Drained() const
{
    int queued = 0;
    return ::ioctl(m_slave, TIOCINQ, &queued) == 0 && queued == 0;
}

bool PtyInstrument::WriteAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size() && !m_stop.load()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The host has not read yet: wait for room.
            pollfd p{ m_master, POLLOUT, 0 };
            ::poll(&p, 1, POLL_STEP_MS);
        }
    }
    return done == bytes.size();
}

void PtyInstrument::Serve()
{
    if (m_master < 0)
        return;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    std::string heard;
    while (!m_stop.load()) {
        pollfd p{ m_master, POLLIN, 0 };
        if (::poll(&p, 1, POLL_STEP_MS) != 1 || !(p.revents & POLLIN))
            continue;
        char buf[256];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            continue;
        heard.append(buf, static_cast<size_t>(n));
        for (size_t at; (at = heard.find(POLL_COMMAND)) != std::string::npos;) {
            heard.erase(0, at + POLL_COMMAND.size());
            const int poll = ++m_polls;
            if (!WriteAll(m_answer(poll)))
                return;
        }
        // Keep only what may begin a command split over two reads.
        if (heard.size() >= POLL_COMMAND.size())
            heard.erase(0, heard.size() - (POLL_COMMAND.size() - 1));
    }
}

}  // namespace faults
