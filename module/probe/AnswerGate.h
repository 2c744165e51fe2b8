// One sample per poll: a poll lets through the first complete answer after
// it; answers that no poll asked for (a probe left in its free-running
// mode, a second answer) are counted and not taken, since no time of
// measurement belongs to them.
#pragma once

#include <cmath>

class AnswerGate {
public:
    void Polled() { m_open = true; }
    // The poll in flight no longer counts (the clock went back under it).
    void Close() { m_open = false; }
    // A new connection: nothing is asked for, nothing counted.
    void Restart()
    {
        m_open = false;
        m_unasked = 0;
    }
    // True for the answer a poll asked for.
    bool Take()
    {
        if (m_open) {
            m_open = false;
            return true;
        }
        ++m_unasked;
        return false;
    }
    long Unasked() const { return m_unasked; }
    // The answer just refused is the connection's first such.
    bool FirstUnasked() const { return m_unasked == 1; }

private:
    bool m_open = false;
    long m_unasked = 0;
};

// The log texts, with the connection's name for %s and the count for %ld.
constexpr const char* UNASKED_FIRST_FORMAT =
    "%s sent an answer that no poll asked for; such answers are not taken (is it in its free-running mode?)";
constexpr const char* UNASKED_COUNT_FORMAT = "%s: %ld answers that no poll asked for were not taken";
constexpr const char* CLOCK_BACK_FORMAT = "%s: clock stepped back by %.3f s; polling goes on at the next boundary";
constexpr const char* CLOCK_FORWARD_FORMAT = "%s: clock stepped forward by %.3f s";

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
        const bool same = m_told && (step < 0.0) == (m_step < 0.0) && std::fabs(step - m_step) < SAME_STEP_S &&
                          std::fabs(now - m_now) < SAME_TIME_S;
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
