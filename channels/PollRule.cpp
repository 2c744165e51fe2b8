/*
 * Decides whether a probe poll is due and builds the command that the driver's timer then sends.
 */
#include "channels/PollRule.h"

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
    // With interval 10 and a last poll at 10, 23.0 leaves remainder 3; the poll is overdue, and
    // lastPoll becomes 20, back on the boundary.
    const double remainder = std::fmod(std::floor(now + kRounding), interval);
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
