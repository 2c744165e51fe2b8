/*
 * Locates a possible line start in received bytes and turns a line into both values or nothing.
 */
#include "probe/ProbeAnswer.h"

#include <cstring>

#include "probe/AnswerScan.h"

const char* ProbeLineRule::FindStart(const char* from, const char* end)
{
    const void* p = std::memchr(from, kStart, static_cast<size_t>(end - from));
    // Without a start byte the result is end, not null.
    return p ? static_cast<const char*>(p) : end;
}

std::optional<ProbeReading> ReadProbeAnswer(const char* line)
{
    if (std::strncmp(line, "RH=", 3) != 0)
        return std::nullopt;
    ProbeReading reading{};
    // A line with only the humidity converts one number and is dropped whole.
    if (answer_scan::ScanProbeAnswer(line, reading.humidity, reading.temperature) != 2)
        return std::nullopt;
    return reading;
}
