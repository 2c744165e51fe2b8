// What a model has said and is not yet due: pieces ordered by due time, equal
// times in the order they came. The pieces lie one after the other in one
// buffer, each behind its due time and length; its storage is kept when they
// go out, so that a steady exchange of commands and answers allocates
// nothing, and a device holds one small heap block at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sim/InstrumentModel.h"

namespace sim {

class PendingOutput {
public:
    using Clock = std::chrono::steady_clock;

    // The storage for an answer or two is taken here, on the thread that
    // makes the device, and not by the first answer on the thread that
    // serves it: there it would keep pages of that thread's short-lived
    // blocks resident.
    PendingOutput() { m_buffer.reserve(kFirstCapacity); }

    // Feeds received bytes to MODEL; what they make it say falls due after
    // its delay, counted from NOW.
    void Feed(InstrumentModel& model, const char* data, std::size_t count, Clock::time_point now);

    bool Empty() const { return m_buffer.empty(); }
    std::optional<Clock::time_point> First() const;
    // Calls each(std::string_view) for every piece due by NOW, earliest
    // first, and lets them go.
    template <class Each>
    void TakeDue(Clock::time_point now, Each&& each);
    void Clear() { m_buffer.clear(); }

private:
    class Timed;
    using Length = std::uint32_t;
    static constexpr std::size_t kHead = sizeof(Clock::rep) + sizeof(Length);
    static constexpr std::size_t kFirstCapacity = 40;

    void Put(Clock::time_point due, std::string_view bytes);
    Clock::time_point DueAt(std::size_t at) const
    {
        Clock::rep ticks;
        std::memcpy(&ticks, m_buffer.data() + at, sizeof ticks);
        return Clock::time_point(Clock::duration(ticks));
    }
    std::string_view BytesAt(std::size_t at) const
    {
        Length n;
        std::memcpy(&n, m_buffer.data() + at + sizeof(Clock::rep), sizeof n);
        return std::string_view(m_buffer).substr(at + kHead, n);
    }
    std::size_t Next(std::size_t at) const { return at + kHead + BytesAt(at).size(); }

    std::string m_buffer;
};

template <class Each>
void PendingOutput::TakeDue(Clock::time_point now, Each&& each)
{
    std::size_t end = 0;
    while (end < m_buffer.size() && DueAt(end) <= now) {
        each(BytesAt(end));
        end = Next(end);
    }
    m_buffer.erase(0, end);
}

}  // namespace sim
