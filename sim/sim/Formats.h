// The answer lines of the instruments, without the closing CR LF.
#pragma once

#include <string>

namespace sim {

// "RH= 45.2 %RH T= 22.1 'C": each value right-aligned in five columns.
std::string FormatHmp243(double humidity, double temperature);
// "1013.25 hPa ": right-aligned in seven columns, unit padded to four.
std::string FormatPtb220(double pressure);
// "   **.* hPa ": what the barometer prints for a pressure it does not have.
std::string FormatPtb220Stars();

// The same lines written over TEXT, whose storage is reused.
void FormatHmp243(double humidity, double temperature, std::string& text);
void FormatPtb220(double pressure, std::string& text);

}  // namespace sim
