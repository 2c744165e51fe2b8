// One sample per poll: a poll lets through the first complete answer after
// it; answers that no poll asked for (a probe left in its free-running
// mode, a second answer) are counted and not taken, since no time of
// measurement belongs to them.
#pragma once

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

