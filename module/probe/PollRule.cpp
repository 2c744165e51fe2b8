#include "probe/PollRule.h"

#include <cmath>
#include <cstring>

namespace {
const char kPollCommand[] = { 'S', 'E', 'N', 'D', '\n', '\r', '\0' };
constexpr double kRounding = 0.5;
constexpr double kBoundaryLimit = 1.0;
constexpr double kMsPerSecond = 1000.0;

// How far the clock moved against the monotonic clock since the last tick;
// before the first tick of a start, a time well before the last poll is a
// clock that went back.
double ClockStep(double now, std::uint64_t nowMs, double lastPoll, const PollMemory& memory)
{
    if (!memory.ticked)
        return now <= lastPoll - CLOCK_STEP_LIMIT ? now - lastPoll : 0.0;
    const double monotonic = (static_cast<double>(nowMs) - static_cast<double>(memory.lastTickMs)) / kMsPerSecond;
    const double step = (now - memory.lastTick) - monotonic;
    return std::fabs(step) >= CLOCK_STEP_LIMIT ? step : 0.0;
}

}  // namespace

PollDecision PollDue(double now, std::uint64_t nowMs, double& lastPoll, int interval, PollMemory& memory)
{
    PollDecision decision;
    if (!(now > 0.0))
        return decision;  // no time source
    decision.clockStep = ClockStep(now, nowMs, lastPoll, memory);
    memory.ticked = true;
    memory.lastTick = now;
    memory.lastTickMs = nowMs;
    if (decision.clockStep < 0.0) {
        // What was polled on the old time is not waited for: the next
        // boundary of the new time is polled, as after a start.
        lastPoll = now - kBoundaryLimit;
        memory.polled = false;
    }

    if (!(now > lastPoll))
        return decision;
    const double rounded = std::floor(now + kRounding);
    const double remainder = std::fmod(rounded, interval);
    // A boundary is polled once: two ticks less than a second apart can
    // both round onto it (one late, the next on time), and the second would
    // post its sample again. lastPoll lies within half a second of the
    // boundary it was polled for.
    if (rounded - remainder <= std::floor(lastPoll + kRounding))
        return decision;
    if (remainder >= kBoundaryLimit && (!memory.polled || now < lastPoll + interval))
        return decision;
    lastPoll = now - remainder;
    memory.polled = true;
    decision.poll = true;
    return decision;
}

char* NewPollCommand()
{
    char* command = new char[sizeof(kPollCommand)];
    std::memcpy(command, kPollCommand, sizeof(kPollCommand));
    return command;
}
