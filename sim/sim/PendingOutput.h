// What a model has said and is not yet due: pieces ordered by due time, equal
// times in the order they came. The pieces' storage is kept when they go out,
// so that a steady exchange of commands and answers allocates nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/InstrumentModel.h"

namespace sim {

class PendingOutput {
public:
    using Clock = std::chrono::steady_clock;

    // Feeds received bytes to MODEL; what they make it say falls due after
    // its delay, counted from NOW.
    void Feed(InstrumentModel& model, const char* data, std::size_t count, Clock::time_point now);

    bool Empty() const { return m_count == 0; }
    std::optional<Clock::time_point> First() const;
    // Calls each(std::string_view) for every piece due by NOW, earliest
    // first, and lets them go.
    template <class Each>
    void TakeDue(Clock::time_point now, Each&& each);
    void Clear() { m_count = 0; }

private:
    class Timed;
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    void Put(Clock::time_point due, std::string_view bytes);
    void Drop(std::size_t first);

    std::vector<Piece> m_pieces;  // the first m_count are pending
    std::size_t m_count = 0;
};

template <class Each>
void PendingOutput::TakeDue(Clock::time_point now, Each&& each)
{
    std::size_t n = 0;
    while (n < m_count && m_pieces[n].due <= now) {
        each(std::string_view(m_pieces[n].bytes));
        ++n;
    }
    Drop(n);
}

}  // namespace sim
