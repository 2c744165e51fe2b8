#include "probe/PollRule.h"

#include <cmath>
#include <cstring>

namespace {
const char kPollCommand[] = { 'S', 'E', 'N', 'D', '\n', '\r', '\0' };
constexpr double kRounding = 0.5;
constexpr double kBoundaryLimit = 1.0;
}  // namespace

bool PollDue(double now, double& lastPoll, int interval)
{
    if (!(now > lastPoll))
        return false;
    const double rounded = std::floor(now + kRounding);
    const double remainder = std::fmod(rounded, interval);
    // A boundary is polled once: window timers keep their phase, so two
    // ticks less than a second apart can both round onto it (one late, the
    // next on time), and the second would post its sample again. lastPoll
    // lies within half a second of the boundary it was polled for.
    if (rounded - remainder <= std::floor(lastPoll + kRounding))
        return false;
    if (remainder >= kBoundaryLimit && now < lastPoll + interval)
        return false;
    lastPoll = now - remainder;
    return true;
}

char* NewPollCommand()
{
    char* command = new char[sizeof(kPollCommand)];
    std::memcpy(command, kPollCommand, sizeof(kPollCommand));
    return command;
}
