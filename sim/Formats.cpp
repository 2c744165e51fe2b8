#include "sim/Formats.h"

#include <cstdio>

namespace sim {

std::string FormatHmp243(double humidity, double temperature)
{
    char text[64];
    std::snprintf(text, sizeof text, "RH=%5.1f %%RH T=%5.1f 'C", humidity, temperature);
    return text;
}

std::string FormatPtb220(double pressure)
{
    char text[48];
    std::snprintf(text, sizeof text, "%7.2f hPa ", pressure);
    return text;
}

std::string FormatPtb220Stars()
{
    return "   **.* hPa ";
}

}  // namespace sim
