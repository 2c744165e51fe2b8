#include "sim/PendingOutput.h"

#include <algorithm>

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
    if (m_count == 0)
        return std::nullopt;
    return m_pieces.front().due;
}

void PendingOutput::Put(Clock::time_point due, std::string_view bytes)
{
    if (m_count == m_pieces.size())
        m_pieces.emplace_back();
    m_pieces[m_count].due = due;
    m_pieces[m_count].bytes.assign(bytes);
    // After every piece due at the same time or earlier: equal times keep
    // the order they came in. Rotating swaps the strings, keeping storage.
    const auto end = m_pieces.begin() + static_cast<std::ptrdiff_t>(m_count);
    const auto at = std::upper_bound(m_pieces.begin(), end, due,
                                     [](Clock::time_point t, const Piece& p) { return t < p.due; });
    std::rotate(at, end, end + 1);
    ++m_count;
}

void PendingOutput::Drop(std::size_t first)
{
    if (first == 0)
        return;
    const auto begin = m_pieces.begin();
    std::rotate(begin, begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(m_count));
    m_count -= first;
}

}  // namespace sim
