#include "sinks/QueuedSink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace qzhost {

QueuedSink::QueuedSink(std::unique_ptr<Sink> inner, std::string name, LogFn log, size_t capacity)
    : m_inner(std::move(inner)), m_capacity(capacity > 0 ? capacity : 1), m_losses(std::move(name), std::move(log))
{
    m_slots.resize(std::min(m_capacity, FIRST_SLOTS));
}

QueuedSink::~QueuedSink() { Close(); }

void QueuedSink::Push(const Sample& sample)
{
    // A longer name than any before gives every slot its room at once, so
    // that no later sample of that station allocates, whichever slot it
    // comes to.
    if (sample.station.size() > m_nameRoom) {
        m_nameRoom = sample.station.size();
        for (Sample& slot : m_slots)
            slot.station.reserve(m_nameRoom);
    }
    if (m_queued == m_slots.size()) {
        // Full slots: the oldest goes first in the vector, so the new slot
        // comes after the newest.
        std::rotate(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(m_head), m_slots.end());
        m_head = 0;
        m_slots.push_back(sample);
        m_slots.back().station.reserve(m_nameRoom);
    } else {
        m_slots[(m_head + m_queued) % m_slots.size()] = sample;
    }
    ++m_queued;
}

void QueuedSink::PopInto(Sample& sample)
{
    sample = m_slots[m_head];
    m_head = (m_head + 1) % m_slots.size();
    --m_queued;
}

bool QueuedSink::Write(const Sample& sample)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_queued >= m_capacity) {
        m_losses.LostBecause(
            [this] { return "the output takes nothing (" + std::to_string(m_queued) + " samples wait for it)"; });
        return false;
    }
    // Recovered only once the writer has caught up, so that a queue hovering
    // at its limit does not tell a loss and its end on every other sample.
    if (m_queued == 0)
        m_losses.Recovered();
    Push(sample);
    if (!m_writer.joinable()) {
        m_closing = false;
        m_abort.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        m_writer = std::thread([this] { Run(); });
    }
    guard.unlock();
    m_changed.notify_one();
    return true;
}

void QueuedSink::Flush()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_writer.joinable())
            return;
        m_flush = true;
    }
    m_changed.notify_one();
}

void QueuedSink::Close()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_writer.joinable())
        return;
    m_closing = true;
    m_changed.notify_one();
    const bool drained = m_changed.wait_for(guard, std::chrono::milliseconds(CLOSE_GRACE_MS),
                                            [this] { return m_queued == 0 && !m_writing; });
    if (!drained) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_abort.Get(), &one, sizeof one);
    }
    guard.unlock();
    m_writer.join();
}

std::uint64_t QueuedSink::LostSamples() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_losses.Count() + m_innerLost.load();
}

void QueuedSink::ExpectBurst(size_t samples)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_capacity = std::max(m_capacity, 2 * samples);
}

size_t QueuedSink::Queued() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queued + (m_writing ? 1 : 0);
}

// False when the output is given up on.
bool QueuedSink::WaitWritable(int fd)
{
    pollfd fds[2] = { { fd, POLLOUT, 0 }, { m_abort.Get(), POLLIN, 0 } };
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A poll that fails, or an fd in error, is left to the write to tell.
        return n < 0 || fds[1].revents == 0;
    }
}

void QueuedSink::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_queued > 0 || m_flush || m_closing; });
        if (m_queued > 0) {
            PopInto(m_current);
            const Sample& sample = m_current;
            m_writing = true;
            guard.unlock();
            const int fd = m_inner->StallFd();
            const bool go = fd < 0 || WaitWritable(fd);
            if (go) {
                m_inner->Write(sample);
                m_innerLost = m_inner->LostSamples();
            }
            guard.lock();
            m_writing = false;
            if (!go) {
                const size_t left = m_queued + 1;
                for (size_t i = 0; i < left; ++i)
                    m_losses.LostBecause([] { return std::string("the output took nothing more before it was closed"); });
                m_queued = 0;
                m_head = 0;
            }
            m_changed.notify_all();
            continue;
        }
        if (m_flush) {
            m_flush = false;
            guard.unlock();
            m_inner->Flush();
            m_innerLost = m_inner->LostSamples();
            guard.lock();
            continue;
        }
        // Closing, with nothing left.
        guard.unlock();
        m_inner->Close();
        guard.lock();
        m_changed.notify_all();
        return;
    }
}

}  // namespace qzhost
