// The HMP243's answer: its line rule and its conversion into a reading.
#pragma once

#include <optional>

#include "probe/LineAssembler.h"

// A line starts at an 'R', which also runs the assembly while searching; a
// line feed closes it, and so does its 51st character.
struct ProbeLineRule {
    static constexpr char kStart = 'R';
    static constexpr bool kRunOnStart = true;
    static constexpr int kMinLine = 1;
    static constexpr int kMaxLine = 51;
    static constexpr StartBytes kStarts{ kStart, kStart, kStart };
    static const char* FindStart(const char* from, const char* end);
};

constexpr int PROBE_LINE_MAX = ProbeLineRule::kMaxLine;

struct ProbeReading {
    double humidity;
    double temperature;
};

// A line that begins with "RH=" and converts two numbers with
// "RH=%lf %%RH T=%lf"; nothing for any other line.
std::optional<ProbeReading> ReadProbeAnswer(const char* line);
