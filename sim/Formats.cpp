#include "sim/Formats.h"

#include <cstdio>

namespace sim {

namespace {

// What snprintf wrote into LINE, cut as it cut it.
void Take(const char* line, int n, std::size_t size, std::string& text)
{
    const std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    text.assign(line, length < size ? length : size - 1);
}

}  // namespace

void FormatHmp243(double humidity, double temperature, std::string& text)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "RH=%5.1f %%RH T=%5.1f 'C", humidity, temperature);
    Take(line, n, sizeof line, text);
}

void FormatPtb220(double pressure, std::string& text)
{
    char line[48];
    const int n = std::snprintf(line, sizeof line, "%7.2f hPa ", pressure);
    Take(line, n, sizeof line, text);
}

std::string FormatHmp243(double humidity, double temperature)
{
    std::string text;
    FormatHmp243(humidity, temperature, text);
    return text;
}

std::string FormatPtb220(double pressure)
{
    std::string text;
    FormatPtb220(pressure, text);
    return text;
}

std::string FormatPtb220Stars()
{
    return "   **.* hPa ";
}

}  // namespace sim
