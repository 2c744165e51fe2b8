#include "sinks/QueuedSink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace qzhost {

namespace {

std::string ClosedReason() { return "the output took nothing more before it was closed"; }

}  // namespace

QueuedSink::QueuedSink(std::unique_ptr<Sink> inner, std::string name, LogFn log, size_t capacity)
    : m_inner(std::move(inner)), m_capacity(capacity > 0 ? capacity : 1), m_losses(std::move(name), std::move(log))
{
    m_slots.resize(std::min(m_capacity, FIRST_SLOTS));
}

QueuedSink::QueuedSink(std::unique_ptr<StreamSink> streams, std::string name, LogFn log, size_t capacity)
    : QueuedSink(std::unique_ptr<Sink>(), std::move(name), std::move(log), capacity)
{
    m_streams = streams.get();
    m_inner = std::move(streams);
}

QueuedSink::~QueuedSink() { Close(); }

QueuedSink::Entry& QueuedSink::Push()
{
    if (m_queued == m_slots.size()) {
        // Full slots: the oldest goes first in the vector, so the new slot
        // comes after the newest.
        std::rotate(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(m_head), m_slots.end());
        m_head = 0;
        m_slots.emplace_back();
        m_slots.back().sample.station.reserve(m_nameRoom);
    }
    ++m_queued;
    return m_slots[(m_head + m_queued - 1) % m_slots.size()];
}

void QueuedSink::PopInto(Entry& entry)
{
    entry = m_slots[m_head];
    m_head = (m_head + 1) % m_slots.size();
    --m_queued;
    if (entry.op == QueueOp::WRITE)
        --m_samples;
}

void QueuedSink::StartWriter()
{
    m_closing = false;
    m_givingUp = false;
    m_abort.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_writer = std::thread([this] { Run(); });
}

bool QueuedSink::Queue(QueueOp op, StreamSink::StreamId stream, const Sample* sample)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (sample) {
        if (m_samples >= m_capacity) {
            m_losses.LostBecause(
                [this] { return "the output takes nothing (" + std::to_string(m_samples) + " samples wait for it)"; });
            return false;
        }
        // Recovered only once the writer has caught up, so that a queue
        // hovering at its limit does not tell a loss and its end on every
        // other sample.
        if (m_samples == 0)
            m_losses.Recovered();
        // A longer name than any before gives every slot its room at once,
        // so that no later sample of that station allocates, whichever slot
        // it comes to.
        if (sample->station.size() > m_nameRoom) {
            m_nameRoom = sample->station.size();
            for (Entry& slot : m_slots)
                slot.sample.station.reserve(m_nameRoom);
        }
    }
    Entry& entry = Push();
    if (sample) {
        entry.sample = *sample;
        ++m_samples;
    }
    entry.op = op;
    entry.stream = stream;
    if (!m_writer.joinable())
        StartWriter();
    const bool wake = m_asleep;
    m_asleep = false;
    guard.unlock();
    if (wake)
        m_work.Wake();
    return true;
}

bool QueuedSink::Write(const Sample& sample) { return Queue(QueueOp::WRITE, 0, &sample); }

bool QueuedSink::WriteTo(StreamSink::StreamId stream, const Sample& sample)
{
    return Queue(QueueOp::WRITE, stream, &sample);
}

void QueuedSink::Post(QueueOp op, StreamSink::StreamId stream)
{
    if (op != QueueOp::WRITE)
        Queue(op, stream, nullptr);
}

void QueuedSink::Flush()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_writer.joinable())
            return;
        m_flush = true;
        m_asleep = false;
    }
    m_work.Wake();
}

void QueuedSink::Close()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_writer.joinable())
        return;
    m_closing = true;
    m_asleep = false;
    m_work.Wake();
    // A slow output that still moves is waited for; one that took nothing
    // for a whole grace is given up on.
    bool drained = false;
    for (size_t before = SIZE_MAX; !drained && m_queued < before;) {
        before = m_queued;
        drained = m_done.wait_for(guard, std::chrono::milliseconds(CLOSE_GRACE_MS),
                                  [this] { return m_queued == 0 && !m_writing; });
    }
    if (!drained) {
        m_givingUp = true;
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

void QueuedSink::Do(const Entry& entry)
{
    if (m_streams)
        m_streams->Take(entry.op, entry.stream, entry.sample);
    else if (entry.op == QueueOp::WRITE)
        m_inner->Write(entry.sample);
    m_innerLost = m_inner->LostSamples();
}

void QueuedSink::GiveUp(std::unique_lock<std::mutex>& guard)
{
    while (m_queued > 0) {
        PopInto(m_current);
        if (m_current.op == QueueOp::WRITE) {
            m_losses.LostBecause(ClosedReason);
        } else if (m_current.op != QueueOp::FLUSH) {
            m_writing = true;
            guard.unlock();
            Do(m_current);
            guard.lock();
            m_writing = false;
        }
    }
}

void QueuedSink::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        while (m_queued == 0 && !m_flush && !m_closing) {
            // Taken with the lock held: an entry queued after this look
            // wakes the sleep below or keeps it from starting.
            const std::uint32_t ticket = m_work.Ticket();
            m_asleep = true;
            guard.unlock();
            m_work.Sleep(ticket);
            guard.lock();
        }
        m_asleep = false;
        if (m_queued > 0 && m_givingUp) {
            GiveUp(guard);
            m_done.notify_all();
            continue;
        }
        if (m_queued > 0) {
            PopInto(m_current);
            m_writing = true;
            guard.unlock();
            bool go = true;
            if (m_current.op == QueueOp::WRITE && !m_streams) {
                const int fd = m_inner->StallFd();
                go = fd < 0 || WaitWritable(fd);
            }
            if (go)
                Do(m_current);
            guard.lock();
            m_writing = false;
            if (!go)
                m_losses.LostBecause(ClosedReason);
            m_done.notify_all();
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
        m_done.notify_all();
        return;
    }
}

}  // namespace qzhost
