// Where samples go: an abstract sink and a set that fans out to several.
#pragma once

#include "sinks/Sample.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzhost {

// Writes each sample as it arrives, handing it to the system at once (no
// buffer of its own). A sink reports its own failures and keeps going;
// Write returns false when this sample was lost. Not thread-safe: one
// thread drives a sink.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool Write(const Sample& sample) = 0;
    // Makes written samples durable (fdatasync for files).
    virtual void Flush() {}
    // Releases files; a later Write opens them again.
    virtual void Close() {}
    // Samples lost so far.
    virtual std::uint64_t LostSamples() const { return 0; }
    // The fd that Write writes to, when it may stall (a pipe, a FIFO, a
    // terminal); -1 when none is open or it cannot stall. A QueuedSink
    // waits for it to take bytes before it calls Write.
    virtual int StallFd() const { return -1; }
    // How many samples may come at once: one of every station at a shared
    // boundary. A queue holds at least twice as many, so that an output
    // slower than the stations loses none of a boundary's samples.
    virtual void ExpectBurst(size_t) {}
};

// Hands every sample to each of its sinks, whatever the others do.
class SinkSet final : public Sink {
public:
    void Add(std::unique_ptr<Sink> sink);
    size_t Size() const { return m_sinks.size(); }

    // True when every sink took the sample.
    bool Write(const Sample& sample) override;
    void Flush() override;
    void Close() override;
    std::uint64_t LostSamples() const override;  // summed over the sinks
    void ExpectBurst(size_t samples) override;

private:
    std::vector<std::unique_ptr<Sink>> m_sinks;
};

}  // namespace qzhost
