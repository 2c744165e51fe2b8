// A sink driven by a writer thread of its own: Write only queues the sample,
// so an output that stalls (a FIFO nobody reads, a reader that stopped, a
// hung disk) costs its own samples and never the caller's time. A sample
// that finds the queue full is lost, counted and told like any other loss of
// the output: once when it begins, with the count when it ends.
#pragma once

#include "clock/HostLog.h"
#include "sinks/AppendFile.h"
#include "posix/FutexWaker.h"
#include "sinks/Sink.h"
#include "posix/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzhost {

// What a queue entry asks of the writer.
enum class QueueOp : std::uint8_t { WRITE, FLUSH, CLOSE, RETIRE };

// An output of many streams that one writer serves (a file per station):
// each entry names its stream. Sink's own calls stand for every stream.
class StreamSink : public Sink {
public:
    using StreamId = std::uintptr_t;
    // A RETIRE is the stream's last entry: its resources go with it.
    virtual void Take(QueueOp op, StreamId stream, const Sample& sample) = 0;
};

class QueuedSink final : public Sink {
public:
    static constexpr size_t DEFAULT_CAPACITY = 4096;  // samples
    // Slots made at once; a burst beyond them adds more, up to the capacity.
    static constexpr size_t FIRST_SLOTS = 64;
    // How long Close lets a slow output take what is still queued.
    static constexpr int CLOSE_GRACE_MS = 500;

    // name: the output as the loss reports call it.
    QueuedSink(std::unique_ptr<Sink> inner, std::string name, LogFn log, size_t capacity = DEFAULT_CAPACITY);
    // Entries for its streams come through WriteTo and Post.
    QueuedSink(std::unique_ptr<StreamSink> streams, std::string name, LogFn log,
               size_t capacity = DEFAULT_CAPACITY);
    ~QueuedSink() override;

    // False when the queue is full: the sample is lost.
    bool Write(const Sample& sample) override;
    // The writer flushes once it has written what is queued now.
    void Flush() override;
    // Waits for the queue to go out while the output takes a sample within
    // each CLOSE_GRACE_MS, counts what is left as lost, and closes the
    // output; a later Write starts again.
    void Close() override;
    std::uint64_t LostSamples() const override;
    // Raises the capacity to twice the burst; never lowers it.
    void ExpectBurst(size_t samples) override;

    // Write for one stream of a StreamSink.
    bool WriteTo(StreamSink::StreamId stream, const Sample& sample);
    // FLUSH, CLOSE or RETIRE of a stream, after what is queued for it. Never
    // refused: a stream's end must reach the writer even when samples
    // cannot, so the queue may go past its capacity by these.
    void Post(QueueOp op, StreamSink::StreamId stream);

    // Entries queued and not yet done.
    size_t Queued() const;

private:
    struct Entry {
        Sample sample;
        QueueOp op = QueueOp::WRITE;
        StreamSink::StreamId stream = 0;
    };

    void Run();
    bool WaitWritable(int fd);
    void StartWriter();
    bool Queue(QueueOp op, StreamSink::StreamId stream, const Sample* sample);
    // The queue is a ring of entries that grows up to the capacity and keeps
    // its slots, with their texts' room, so that once it has held as many as
    // a burst brings, queueing a sample allocates nothing.
    Entry& Push();
    void PopInto(Entry& entry);
    void Do(const Entry& entry);
    // Counts the queued samples as lost; the streams' other entries are
    // still done, as they cost no waiting on the output.
    void GiveUp(std::unique_lock<std::mutex>& guard);

    std::unique_ptr<Sink> m_inner;  // the writer's alone while it runs
    StreamSink* m_streams = nullptr;  // m_inner, when it is one
    size_t m_capacity;

    mutable std::mutex m_lock;
    qzposix::Waker m_work;  // the writer sleeps on it
    std::condition_variable m_done;  // Close waits on it
    std::vector<Entry> m_slots;
    size_t m_head = 0;   // the oldest queued entry's slot
    size_t m_queued = 0;
    size_t m_samples = 0;   // of m_queued, the WRITE entries
    size_t m_nameRoom = 0;  // every slot has room for the longest name seen
    Entry m_current;     // the writer's, copied off the queue
    bool m_flush = false;
    bool m_closing = false;
    bool m_givingUp = false;  // Close's grace is over
    bool m_writing = false;   // the writer holds an entry taken off the queue
    // The writer waits for work: the first entry wakes it, the rest of a
    // burst find it awake and cost no wake-up.
    bool m_asleep = false;
    LossReport m_losses;      // under m_lock
    std::atomic<std::uint64_t> m_innerLost{ 0 };

    qzposix::UniqueFd m_abort;  // readable: give up on a stalled output
    std::thread m_writer;
};

}  // namespace qzhost
