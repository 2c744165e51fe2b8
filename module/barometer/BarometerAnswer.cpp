#include "barometer/BarometerAnswer.h"

#include <cctype>
#include <cmath>

#include "probe/AnswerScan.h"

bool BarometerLineRule::Starts(char c)
{
    return c == ' ' || std::isdigit(static_cast<unsigned char>(c));
}

const char* BarometerLineRule::FindStart(const char* from, const char* end)
{
    while (from != end && !Starts(*from))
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
