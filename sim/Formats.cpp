#include "sim/Formats.h"

#include <charconv>

namespace sim {

namespace {

// VALUE as printf's "%*.*f" writes it, right-aligned in WIDTH columns, at
// the end of TEXT. to_chars with a precision rounds as printf does, and
// writes no locale's marks.
void AppendFixed(std::string& text, double value, int width, int precision)
{
    char digits[400];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    const std::size_t n = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - digits) : 0;
    if (n < static_cast<std::size_t>(width))
        text.append(static_cast<std::size_t>(width) - n, ' ');
    text.append(digits, n);
}

// The longest lines kept, as the fixed buffers they were printed into cut them.
constexpr std::size_t kHmp243Longest = 63;
constexpr std::size_t kPtb220Longest = 47;

}  // namespace

void FormatHmp243(double humidity, double temperature, std::string& text)
{
    text.assign("RH=");
    AppendFixed(text, humidity, 5, 1);
    text.append(" %RH T=");
    AppendFixed(text, temperature, 5, 1);
    text.append(" 'C");
    if (text.size() > kHmp243Longest)
        text.resize(kHmp243Longest);
}

void FormatPtb220(double pressure, std::string& text)
{
    text.clear();
    AppendFixed(text, pressure, 7, 2);
    text.append(" hPa ");
    if (text.size() > kPtb220Longest)
        text.resize(kPtb220Longest);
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
