// The text lines of the console, CSV and JSON Lines sinks.
//
// Times are rounded to the millisecond: UTC as ISO 8601 with a Z, GPS as
// week and seconds of week. Values are printed with the fewest digits that
// read back to the same number, so a reading keeps the digits it came with.
#pragma once

#include "sinks/Sample.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qzhost {

// Converts GPS seconds to Unix seconds (UTC).
using GpsToUtcFn = std::function<double(double gpsSeconds)>;

// The conversion by the built-in leap-second table.
GpsToUtcFn BuiltInGpsToUtc();

std::string FormatNumber(double value);     // shortest form that reads back
std::string IsoUtc(double unixSeconds);     // 2019-04-06T23:59:42.000Z

// "<utc> GPS <week> <sow> <station> T  22.1 C RH  45.2 % P 1013.25 hPa",
// each value in a column of its own width so that lines stand aligned, a
// missing value as "-", no pressure for a station without a barometer;
// control characters of the station show as '?'.
std::string ConsoleLine(const Sample& sample, const GpsToUtcFn& gpsToUtc);
// "T  22.1 C RH  45.2 % P 1013.25 hPa": the values of the console line,
// temperature and humidity to tenths, pressure to hundredths.
std::string AlignedValues(const Sample& sample, bool withPressure);

std::string CsvHeader();
// A missing value as an empty field; the station quoted when it must be.
std::string CsvLine(const Sample& sample, const GpsToUtcFn& gpsToUtc);

// One object with the CSV's keys; a missing value as null.
std::string JsonLine(const Sample& sample, const GpsToUtcFn& gpsToUtc);
std::string JsonString(const std::string& text);  // quoted and escaped

// A sample's time as the lines give it: GPS milliseconds.
std::int64_t GpsMs(double gpsSeconds);

// The same lines appended to out, which keeps its room from one line to
// the next: what the sinks use, so that a sample costs no allocation.
void AppendIsoUtc(std::string& out, double unixSeconds);
void AppendConsoleLine(std::string& out, const Sample& sample, const GpsToUtcFn& gpsToUtc);
void AppendCsvLine(std::string& out, const Sample& sample, const GpsToUtcFn& gpsToUtc);
void AppendJsonLine(std::string& out, const Sample& sample, const GpsToUtcFn& gpsToUtc);
void AppendJsonString(std::string& out, const std::string& text);
void AppendCsvField(std::string& out, const std::string& text);

// The station field exactly as a line writes it, and the station field and
// time of a line that CsvLine or JsonLine wrote (false for any other line):
// what a file's tail is read for.
std::string CsvStationField(const std::string& station);
bool CsvLineEpoch(std::string_view line, std::string& stationField, std::int64_t& gpsMs);
bool JsonLineEpoch(std::string_view line, std::string& stationField, std::int64_t& gpsMs);

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong, a surrogate, beyond Unicode or cut short).
size_t Utf8Length(const std::string& s, size_t i);

}  // namespace qzhost
