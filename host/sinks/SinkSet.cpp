/*
 * Passes each call on to the sinks in the order they were added, and combines their results.
 */
#include "sinks/Sink.h"

namespace qzhost {

void SinkSet::Add(std::unique_ptr<Sink> sink)
{
    // A null sink is dropped, so the loops below need no check.
    if (sink)
        m_sinks.push_back(std::move(sink));
}

bool SinkSet::Write(const Sample& sample)
{
    bool all = true;
    // Write stands before all, or && would skip the remaining sinks after one failure.
    for (auto& sink : m_sinks)
        all = sink->Write(sample) && all;
    return all;
}

void SinkSet::Flush()
{
    for (auto& sink : m_sinks)
        sink->Flush();
}

void SinkSet::Close()
{
    for (auto& sink : m_sinks)
        sink->Close();
}

void SinkSet::ExpectBurst(size_t samples)
{
    for (auto& sink : m_sinks)
        sink->ExpectBurst(samples);
}

std::uint64_t SinkSet::LostSamples() const
{
    std::uint64_t lost = 0;
    for (const auto& sink : m_sinks)
        lost += sink->LostSamples();
    return lost;
}

}  // namespace qzhost
