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
    SensorPosition barometerPosition;
    double pressureAccuracy = 0.1;     // hPa
    double temperatureAccuracy = 0.1;  // degrees Celsius
    double humidityAccuracy = 1.0;     // percent
};

// Every header line from RINEX VERSION / TYPE to END OF HEADER.
std::string RinexHeader(const RinexHeaderInfo& info);

// True when head starts with RINEX VERSION / TYPE of a met file and holds
// a whole END OF HEADER line.
bool RinexHeaderComplete(std::string_view head);

// One data record at whole GPS seconds.
std::string RinexEpochLine(RinexVersion version, std::int64_t gpsSeconds, double pressure, double temperature,
                           double humidity);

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

// The daily file holding the GPS day that starts at gpsDayStart:
// SSSSMRCCC_R_YYYYDDD0000_01D_MM.rnx (3.05) or ssssddd0.yym (2.11).
std::string RinexFileName(RinexVersion version, const RinexStationId& id, std::int64_t gpsDayStart);

}  // namespace qzhost
