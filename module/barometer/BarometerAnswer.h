// The PTB220's answer: its line rule and its conversion into a pressure.
#pragma once

#include <optional>

#include "probe/LineAssembler.h"

// A line starts at a blank or a digit; only a line feed runs the assembly
// while searching. A line feed closes a line of 12 characters or more, and
// a line that fills the buffer is closed there, like the probe's at its own
// bound, so nothing is written past it.
struct BarometerLineRule {
    static constexpr bool kRunOnStart = false;
    static constexpr int kMinLine = 12;
    static constexpr int kMaxLine = LINE_SIZE - 1;
    // A digit as the C locale's isdigit tests an unsigned character, or a blank.
    static constexpr StartBytes kStarts{ '0', '9', ' ' };
    static const char* FindStart(const char* from, const char* end);
};

constexpr int PTB_LINE_MIN = BarometerLineRule::kMinLine;
// The line buffer holds this many characters and the terminating zero.
constexpr int PTB_LINE_MAX = BarometerLineRule::kMaxLine;

// The first number of a line, read with "%lf". Line noise can read as
// "nan", "inf" or a hex float's overflow; a pressure that is not finite is
// refused like a line without a number.
std::optional<double> ReadBarometerAnswer(const char* line);
