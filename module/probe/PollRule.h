// The poll rule shared by the probe and the barometer: poll when the time,
// rounded to the whole second, lies on an interval boundary, or when a whole
// interval has passed since the last poll (a boundary was missed by a late
// tick). Pure: the caller keeps the state and does the sending.
#pragma once

#include <cmath>
#include <cstdint>

#include "host_sdk/StationSettings.h"

// A change of the clock against the monotonic clock between two ticks of at
// least this many seconds is a step.
constexpr double CLOCK_STEP_LIMIT = 1.0;

// What the rule keeps between ticks besides the last poll; a start of the
// connection begins it afresh.
struct PollMemory {
    bool polled = false;           // a poll went out since the start
    bool ticked = false;           // a tick with a time came since the start
    double lastTick = 0.0;         // its time
    std::uint64_t lastTickMs = 0;  // and the monotonic clock's
};

struct PollDecision {
    bool poll = false;
    double clockStep = 0.0;  // seconds the clock stepped since the last tick; 0: none
};

// now: the tick's time (0.0 or less: none); nowMs: the monotonic clock. On
// a poll, lastPoll moves to the tick's time less the whole seconds by which
// it lies past the boundary.
//
// The first poll after a start waits for a boundary: catching up at once
// would stamp the sample with a boundary before it was measured. A clock
// that went back by CLOCK_STEP_LIMIT or more is polled from the next
// boundary of its new time on instead of once it is past the last poll.
PollDecision PollDue(double now, std::uint64_t nowMs, double& lastPoll, int interval, PollMemory& memory);

// The poll command, "SEND", a line feed and a carriage return, in a new
// zero-terminated block for SendCommand to free.
char* NewPollCommand();

// Intervals below one second make the remainder meaningless.
constexpr int MIN_INTERVAL = station_settings::MIN_INTERVAL;
inline bool IsValidInterval(int seconds) { return seconds >= MIN_INTERVAL; }

// One step of the clock is seen by every station at its next tick: the first
// to see it tells it, and the others that see a step of the same size
// within a few seconds of it stay quiet, so that a host of many stations
// logs a step once, not once per station.
class StepNotice {
public:
    static constexpr double SAME_STEP_S = 0.5;  // the stations' steps differ by their ticks' spread
    static constexpr double SAME_TIME_S = 3.0;  // every station ticks within a second

    // now: the time after the step; step: its size. True when this
    // sighting is to be told.
    bool Tell(double now, double step)
    {
        // Steps are at least CLOCK_STEP_LIMIT, so two of the same size have one sign.
        const bool same = m_told && std::fabs(step - m_step) < SAME_STEP_S && std::fabs(now - m_now) < SAME_TIME_S;
        if (same)
            return false;
        m_told = true;
        m_step = step;
        m_now = now;
        return true;
    }

private:
    bool m_told = false;
    double m_step = 0.0;
    double m_now = 0.0;
};
