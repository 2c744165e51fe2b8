#include "sim/PendingOutput.h"

namespace sim {

// The model's delays made due times from the time of the bytes.
class PendingOutput::Timed final : public OutputSink {
public:
    Timed(PendingOutput& pending, Clock::time_point now) : m_pending(pending), m_now(now) {}
    void Put(int delayMs, std::string_view bytes) override
    {
        m_pending.Put(m_now + std::chrono::milliseconds(delayMs), bytes);
    }

private:
    PendingOutput& m_pending;
    Clock::time_point m_now;
};

void PendingOutput::Feed(InstrumentModel& model, const char* data, std::size_t count, Clock::time_point now)
{
    Timed out(*this, now);
    model.Feed(data, count, out);
}

std::optional<PendingOutput::Clock::time_point> PendingOutput::First() const
{
    if (m_buffer.empty())
        return std::nullopt;
    return DueAt(0);
}

void PendingOutput::Put(Clock::time_point due, std::string_view bytes)
{
    // After every piece due at the same time or earlier: equal times keep
    // the order they came in.
    std::size_t at = 0;
    while (at < m_buffer.size() && DueAt(at) <= due)
        at = Next(at);
    const Clock::rep ticks = due.time_since_epoch().count();
    const Length n = static_cast<Length>(bytes.size());
    m_buffer.insert(at, kHead + bytes.size(), '\0');
    char* piece = m_buffer.data() + at;
    std::memcpy(piece, &ticks, sizeof ticks);
    std::memcpy(piece + sizeof ticks, &n, sizeof n);
    bytes.copy(piece + kHead, bytes.size());
}

}  // namespace sim
