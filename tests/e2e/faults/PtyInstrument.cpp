/*
 * A worker thread plays the instrument on the pty's master side: it collects what the host writes,
 * notes the time of each poll command it finds and writes back the bytes of the answer function.
 * The constructor opens the pty and makes the link before it starts that thread, and the
 * destructor stops and joins it before the members go. The test's thread reads the poll times
 * under a lock while the worker adds to them.
 */
#include "PtyInstrument.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <string_view>

namespace faults {

namespace {

// Bounds each wait in Serve and WriteAll, so a set m_stop is noticed soon and the join does not
// hang.
constexpr int POLL_STEP_MS = 20;
constexpr std::string_view POLL_COMMAND = "SEND";

}  // namespace

PtyInstrument::PtyInstrument(const std::string& link, AnswerFn answer) : m_link(link), m_answer(std::move(answer))
{
    if (!qzposix::OpenPty(m_pty))
        return;
    // Raw until the host sets the line itself: no echo of what we write.
    qzposix::MakeRaw(m_pty.slave.Get());
    m_linked = qzposix::ReplaceLink(m_pty.name, m_link);
    m_thread = std::thread([this] { Serve(); });
}

PtyInstrument::~PtyInstrument()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::unlink(m_link.c_str());
}

std::vector<double> PtyInstrument::PollTimes() const
{
    std::lock_guard<std::mutex> guard(m_timesLock);
    return m_pollTimes;
}

// Asks the slave side how many bytes still wait to be read there; a failed ioctl counts as not
// drained.
bool PtyInstrument::Drained() const
{
    int queued = 0;
    return ::ioctl(m_pty.slave.Get(), TIOCINQ, &queued) == 0 && queued == 0;
}

// Carries on after partial writes. An empty answer succeeds without writing, which is how a silent
// poll is played; false ends Serve.
bool PtyInstrument::WriteAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size() && !m_stop.load()) {
        const ssize_t n = ::write(m_pty.master.Get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The host has not read yet: wait for room.
            pollfd p{ m_pty.master.Get(), POLLOUT, 0 };
            ::poll(&p, 1, POLL_STEP_MS);
        }
    }
    return done == bytes.size();
}

void PtyInstrument::Serve()
{
    if (!m_pty.master.Valid())
        return;
    ::fcntl(m_pty.master.Get(), F_SETFL, ::fcntl(m_pty.master.Get(), F_GETFL) | O_NONBLOCK);
    std::string heard;
    while (!m_stop.load()) {
        pollfd p{ m_pty.master.Get(), POLLIN, 0 };
        if (::poll(&p, 1, POLL_STEP_MS) != 1 || !(p.revents & POLLIN))
            continue;
        char buf[256];
        const ssize_t n = ::read(m_pty.master.Get(), buf, sizeof buf);
        if (n <= 0)
            continue;
        timespec readAt{};
        ::clock_gettime(CLOCK_REALTIME, &readAt);
        heard.append(buf, static_cast<size_t>(n));
        // One read may hold several commands: "SENDSEND" gives two polls with the same readAt.
        for (size_t at; (at = heard.find(POLL_COMMAND)) != std::string::npos;) {
            heard.erase(0, at + POLL_COMMAND.size());
            {
                std::lock_guard<std::mutex> guard(m_timesLock);
                m_pollTimes.push_back(static_cast<double>(readAt.tv_sec) + static_cast<double>(readAt.tv_nsec) * 1e-9);
            }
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
