/*
 * Finds where a pressure line may start and reads the number from a finished line.
 */
#include "barometer/BarometerAnswer.h"

#include <cmath>

#include "probe/AnswerScan.h"

const char* BarometerLineRule::FindStart(const char* from, const char* end)
{
    // Without a start byte, or with an empty range, the result is end.
    while (from != end && !kStarts.Holds(static_cast<unsigned char>(*from)))
        ++from;
    return from;
}

std::optional<double> ReadBarometerAnswer(const char* line)
{
    double pressure = 0.0;
    if (answer_scan::ScanBarometerAnswer(line, pressure) != 1 || !std::isfinite(pressure))
        return std::nullopt;
    return pressure;
}
