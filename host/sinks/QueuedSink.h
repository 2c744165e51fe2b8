// A sink driven by a writer thread of its own: Write only queues the sample,
// so an output that stalls (a FIFO nobody reads, a reader that stopped)
// costs its own samples and never the caller's time. A sample that finds
// the queue full is lost, counted and told like any other loss of the
// output: once when it begins, with the count when it ends.
#pragma once

#include "clock/HostLog.h"
#include "sinks/AppendFile.h"
#include "sinks/Sink.h"
#include "posix/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzhost {

class QueuedSink final : public Sink {
public:
    static constexpr size_t DEFAULT_CAPACITY = 4096;  // samples
    // Slots made at once; a burst beyond them adds more, up to the capacity.
    static constexpr size_t FIRST_SLOTS = 64;
    // How long Close lets a slow output take what is still queued.
    static constexpr int CLOSE_GRACE_MS = 500;

    // name: the output as the loss reports call it.
    QueuedSink(std::unique_ptr<Sink> inner, std::string name, LogFn log, size_t capacity = DEFAULT_CAPACITY);
    ~QueuedSink() override;

    // False when the queue is full: the sample is lost.
    bool Write(const Sample& sample) override;
    // The writer flushes once it has written what is queued now.
    void Flush() override;
    // Waits at most CLOSE_GRACE_MS for the queue to go out, counts what is
    // left as lost, and closes the output; a later Write starts again.
    void Close() override;
    std::uint64_t LostSamples() const override;
    // Raises the capacity to twice the burst; never lowers it.
    void ExpectBurst(size_t samples) override;

    // Samples queued and not yet written.
    size_t Queued() const;

private:
    void Run();
    bool WaitWritable(int fd);
    // The queue is a ring of samples that grows up to the capacity and keeps
    // its slots, with their texts' room, so that once it has held as many as
    // a burst brings, queueing a sample allocates nothing.
    void Push(const Sample& sample);
    void PopInto(Sample& sample);

    std::unique_ptr<Sink> m_inner;  // the writer's alone while it runs
    size_t m_capacity;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Sample> m_slots;
    size_t m_head = 0;   // the oldest queued sample's slot
    size_t m_queued = 0;
    size_t m_nameRoom = 0;  // every slot has room for the longest name seen
    Sample m_current;    // the writer's, copied off the queue
    bool m_flush = false;
    bool m_closing = false;
    bool m_writing = false;  // the writer holds a sample taken off the queue
    LossReport m_losses;     // under m_lock
    std::atomic<std::uint64_t> m_innerLost{ 0 };

    qzposix::UniqueFd m_abort;  // readable: give up on a stalled output
    std::thread m_writer;
};

}  // namespace qzhost
