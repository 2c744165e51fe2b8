// The instruments' answer conversions without sscanf: each gives what
//   sscanf(line, "RH=%lf %%RH T=%lf", &humidity, &temperature)   (probe)
//   sscanf(line, "%lf", &pressure)                                (barometer)
// gives in the C locale: the same count (EOF, 0, 1 or 2), the same values
// bit for bit, and a value written only when its number converted. Plain
// functions over a zero-terminated line: no windows, no I/O, no allocation
// on the numbers the instruments send.
#pragma once

namespace answer_scan {

int ScanProbeAnswer(const char* line, double& humidity, double& temperature);
int ScanBarometerAnswer(const char* line, double& pressure);

// One "%lf" directive at *at: skips blanks, takes the characters glibc's
// scanf takes for a number and converts them. 1 with *at past them; 0 when
// they are no number; -1 when the line ends before a number starts.
int ScanDouble(const char*& at, double& value);

}  // namespace answer_scan
