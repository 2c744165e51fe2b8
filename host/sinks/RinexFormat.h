// The records and file names of RINEX meteorological observation files,
// versions 2.11 and 3.05, with pressure (PR), dry temperature (TD) and
// relative humidity (HR) in that order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzhost {

enum class RinexVersion { V2_11, V3_05 };

struct SensorPosition {
    double x = 0.0, y = 0.0, z = 0.0;  // metres, geocentric
    double height = 0.0;               // ellipsoidal, metres
};

struct RinexHeaderInfo {
    RinexVersion version = RinexVersion::V3_05;
    std::string program;
    std::string runBy;
    std::string markerName;
    double createdUtc = 0.0;  // Unix seconds
    bool hasBarometer = true;  // without one, no PR type, sensor or position
    SensorPosition barometerPosition;
    double pressureAccuracy = 0.1;     // hPa
    double temperatureAccuracy = 0.1;  // degrees Celsius
    double humidityAccuracy = 1.0;     // percent
};

// Every header line from RINEX VERSION / TYPE to END OF HEADER.
std::string RinexHeader(const RinexHeaderInfo& info);

// Why the header's texts or position do not fit their fields, or empty:
// texts must be printable ASCII within their columns, positions within
// F14.4. Nothing is cut or replaced silently.
std::string CheckRinexHeaderInfo(const RinexHeaderInfo& info);
// Printable ASCII (blank to tilde), at most columns characters.
bool IsRinexText(std::string_view text, size_t columns);

// True when head starts with RINEX VERSION / TYPE of a met file and holds
// a whole END OF HEADER line.
bool RinexHeaderComplete(std::string_view head);

// One data record at whole GPS seconds.
std::string RinexEpochLine(RinexVersion version, std::int64_t gpsSeconds, double pressure, double temperature,
                           double humidity);
// The same for a station with or without its barometer's PR column.
std::string RinexEpochLine(RinexVersion version, bool withPressure, std::int64_t gpsSeconds, double pressure,
                           double temperature, double humidity);
// The same appended to out.
void AppendRinexEpochLine(std::string& out, RinexVersion version, bool withPressure, std::int64_t gpsSeconds,
                          double pressure, double temperature, double humidity);

// The epoch of a data record in the file of the GPS day that starts at
// gpsDayStart; false for any other line.
bool RinexLineEpoch(std::string_view line, std::int64_t gpsDayStart, std::int64_t& gpsSeconds);

// Fortran F7.1: the value's shortest decimal form rounded half away from
// zero to one decimal (22.05 gives "   22.1", 1013.25 " 1013.3"; a value
// that rounds to zero prints unsigned), seven blanks when missing and
// seven stars when too wide.
std::string RinexF71(double value);

struct RinexStationId {
    std::string marker;                 // upper-cased, letters and digits only, cut or padded with X to 4
    std::string monumentReceiver = "00";
    std::string country = "XXX";        // ISO 3166 alpha-3 or XXX
};

// The nine-character site id: four letters or digits, monument and
// receiver digits, ISO 3166 alpha-3 country code (NRTH00DEU).
bool IsSiteId(std::string_view id);
// From a marker: its first four letters or digits, 00, XXX.
std::string DefaultSiteId(std::string_view marker);
RinexStationId SplitSiteId(std::string_view id);

// The data-frequency field of a 3.05 name: 10S, 01M, 30M, 01H, 01D; 00U
// when the interval fits no unit in two digits.
std::string RinexFrequency(int intervalSeconds);

// The daily file holding the GPS day that starts at gpsDayStart:
// SSSSMRCCC_R_YYYYDDD0000_01D_FRQ_MM.rnx (3.05) or ssssddd0.yym (2.11).
std::string RinexFileName(RinexVersion version, const RinexStationId& id, std::int64_t gpsDayStart,
                          int intervalSeconds = 0);

}  // namespace qzhost
