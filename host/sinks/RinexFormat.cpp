/*
 * Builds the text of RINEX meteorological files (header, data lines, site identifiers, file names)
 * and recognises it again when it is read back; it works on strings and opens no file. A header
 * and the data lines under it must agree on whether pressure is present, so callers pass the same
 * choice to both. RinexHeader does not validate: it cuts or blanks text that does not fit, and
 * CheckRinexHeaderInfo is what reports such text beforehand. The two readers rely on the columns
 * and line lengths that the writers produce.
 */
#include "sinks/RinexFormat.h"

#include "clock/GpsCalendar.h"
#include "sinks/Sample.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qzhost {

namespace {

constexpr size_t LABEL_COLUMN = 60;  // labels stand in columns 61-80
constexpr size_t F71_WIDTH = 7;
constexpr size_t MARKER_CODE_LENGTH = 4;
constexpr char ID_PAD = 'X';
constexpr size_t SITE_ID_LENGTH = 9;
constexpr size_t TEXT_COLUMNS = 20;     // PGM and RUN BY, A20 each
constexpr double F144_LIMIT = 1e8;      // -99999999.9999 fills F14.4

constexpr const char* MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// One row drives both the list of observation types and the sensor record. The member pointer
// picks that sensor's accuracy out of whichever header info is being written.
struct Sensor {
    const char* type;
    const char* model;
    const char* kind;
    double RinexHeaderInfo::*accuracy;
};

// The order here is also the order of the values in AppendRinexEpochLine; changing one without the
// other would put values under the wrong type.
constexpr Sensor SENSORS[] = {
    {"PR", "Vaisala PTB220", "Barometer", &RinexHeaderInfo::pressureAccuracy},
    {"TD", "Vaisala HMP243", "Thermometer", &RinexHeaderInfo::temperatureAccuracy},
    {"HR", "Vaisala HMP243", "Hygrometer", &RinexHeaderInfo::humidityAccuracy},
};

// A header text field: line breaks and other control characters become
// blanks, then it is cut or padded to its width.
std::string Field(std::string_view text, size_t width)
{
    std::string out(text.substr(0, width));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    out.resize(width, ' ');
    return out;
}

std::string Record(std::string_view fields, std::string_view label)
{
    return Field(fields, LABEL_COLUMN) + std::string(label) + "\n";
}

std::string Printf(const char* format, auto... args)
{
    char text[128];
    int n = std::snprintf(text, sizeof text, format, args...);
    // snprintf returns the length it wanted, not what it stored, so a longer result is taken as
    // the 127 characters that fit, and an error as empty text.
    return std::string(text, n < 0 ? 0 : static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

std::string CreationDate(RinexVersion version, double unixSeconds)
{
    // A time before 1970 is written as the start of 1970.
    CivilTime t = ToCivil(static_cast<std::int64_t>(unixSeconds < 0 ? 0 : unixSeconds));
    if (version == RinexVersion::V3_05)
        return Printf("%04d%02d%02d %02d%02d%02d UTC", t.year, t.month, t.day, t.hour, t.minute, t.second);
    // Gives for example "05-MAR-24 07:09", where the branch above gives "20240305 070900 UTC";
    // both fit the 20 columns of their field.
    return Printf("%02d-%s-%02d %02d:%02d", t.day, MONTHS[t.month - 1], t.year % 100, t.hour, t.minute);
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters and digits of text, upper-cased, cut or padded to length.
std::string IdPart(std::string_view text, size_t length, char pad)
{
    // Other characters are skipped without using up length: "ab-1" cut to 4 with pad X becomes
    // "AB1X".
    std::string out;
    for (char c : text) {
        if (out.size() == length)
            break;
        if (IsAlnum(c))
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    out.resize(length, pad);
    return out;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string_view LineLabel(std::string_view line)
{
    if (line.size() <= LABEL_COLUMN)
        return {};
    std::string_view label = line.substr(LABEL_COLUMN);
    // Trailing blanks and a carriage return go, so that padded labels and files with CRLF line
    // ends still compare equal.
    size_t end = label.find_last_not_of(" \r");
    return end == std::string_view::npos ? std::string_view() : label.substr(0, end + 1);
}

}  // namespace

// Formats a value right-aligned in seven columns with one decimal, rounding halves away from zero
// on its shortest decimal form. 0.25 becomes "0.3", where rounding with printf would give 0.2. A
// missing value is seven blanks, and one that does not fit is seven asterisks, so the columns
// after it never shift.
std::string RinexF71(double value)
{
    if (IsMissing(value))
        return std::string(F71_WIDTH, ' ');
    char digits[64];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (ec != std::errc())
        return std::string(F71_WIDTH, '*');
    std::string_view text(digits, static_cast<size_t>(end - digits));
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    size_t point = text.find('.');
    std::string whole(text.substr(0, point));
    std::string fraction = point == std::string_view::npos ? std::string() : std::string(text.substr(point + 1));
    // Pads "5" to "50" and cuts "2499" to "24". The digits cut off cannot matter, since the
    // hundredths digit alone decides whether a half is reached.
    fraction.resize(2, '0');
    // Tenths as a decimal integer, rounded on the hundredths digit and
    // carried through the whole part by hand: no binary rounding is involved.
    std::string tenths = whole + fraction[0];
    // The carry runs left through the nines: 99.96 starts as "999", turns into "000" and gets a
    // leading 1, which makes "1000" and later 100.0.
    if (fraction[1] >= '5') {
        size_t i = tenths.size();
        while (i > 0 && tenths[i - 1] == '9')
            tenths[--i] = '0';
        if (i == 0)
            tenths.insert(tenths.begin(), '1');
        else
            ++tenths[i - 1];
    }
    size_t first = tenths.find_first_not_of('0');
    bool zero = first == std::string::npos;
    // Leading zeros go but the last digit stays; the step below then restores one zero before the
    // point, so "03" ends as 0.3.
    tenths.erase(0, zero ? tenths.size() - 1 : std::min(first, tenths.size() - 1));
    if (tenths.size() < 2)
        tenths.insert(tenths.begin(), '0');
    // The sign is dropped when rounding leaves nothing: -0.04 prints as 0.0, not -0.0.
    std::string out = (negative && !zero ? "-" : "") + tenths.substr(0, tenths.size() - 1) + "." + tenths.back();
    // The widest values that fit are 99999.9 and -9999.9.
    if (out.size() > F71_WIDTH)
        return std::string(F71_WIDTH, '*');
    return std::string(F71_WIDTH - out.size(), ' ') + out;
}

bool IsRinexText(std::string_view text, size_t columns)
{
    if (text.size() > columns)
        return false;
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative or
    // above 0x7E.
    for (char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::string CheckRinexHeaderInfo(const RinexHeaderInfo& info)
{
    if (info.markerName.empty() || !IsRinexText(info.markerName, LABEL_COLUMN))
        return "marker \"" + info.markerName + "\" is not 1 to 60 printable ASCII characters";
    if (!IsRinexText(info.runBy, TEXT_COLUMNS))
        return "RUN BY \"" + info.runBy + "\" is not at most 20 printable ASCII characters";
    if (!IsRinexText(info.program, TEXT_COLUMNS))
        return "program \"" + info.program + "\" is not at most 20 printable ASCII characters";
    const SensorPosition& p = info.barometerPosition;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    for (double v : {p.x, p.y, p.z, p.height})
        if (!(std::fabs(v) < F144_LIMIT))
            return "sensor position " + Printf("%g", v) + " does not fit its F14.4 field";
    return {};
}

std::string RinexHeader(const RinexHeaderInfo& info)
{
    bool v3 = info.version == RinexVersion::V3_05;
    const size_t first = info.hasBarometer ? 0 : 1;  // PR leads the types
    // Nine columns and eleven blanks put the M at index 20, where RinexHeaderComplete looks for
    // it.
    std::string header = Record(Printf("%9.2f%11s%c", v3 ? 3.05 : 2.11, "", 'M'), "RINEX VERSION / TYPE");
    header += Record(Field(info.program, 20) + Field(info.runBy, 20) + Field(CreationDate(info.version, info.createdUtc), 20),
                     "PGM / RUN BY / DATE");
    header += Record(Field(info.markerName, LABEL_COLUMN), "MARKER NAME");
    std::string types = Printf("%6d", static_cast<int>(std::size(SENSORS) - first));
    for (size_t i = first; i < std::size(SENSORS); ++i)
        types += Printf("%4s%2s", "", SENSORS[i].type);
    header += Record(types, "# / TYPES OF OBSERV");
    // The pieces add up to exactly 60 columns (20 + 20 + 6 + 7 + 4 + 2 + 1), so Record neither
    // cuts nor pads them. The position record below fills its 60 likewise.
    for (size_t i = first; i < std::size(SENSORS); ++i)
        header += Record(Field(SENSORS[i].model, 20) + Field(SENSORS[i].kind, 20) + std::string(6, ' ') +
                             RinexF71(info.*SENSORS[i].accuracy) + std::string(4, ' ') + SENSORS[i].type + " ",
                         "SENSOR MOD/TYPE/ACC");
    const SensorPosition& p = info.barometerPosition;
    if (info.hasBarometer)
        header += Record(Printf("%14.4f%14.4f%14.4f%14.4f %2s ", p.x, p.y, p.z, p.height, "PR"), "SENSOR POS XYZ/H");
    header += Record("", "END OF HEADER");
    return header;
}

// True only when the text starts with a meteorological version line and reaches an end-of-header
// line that has its line break. A header cut off while being written, or a head read too short to
// hold it all, gives false.
bool RinexHeaderComplete(std::string_view head)
{
    bool first = true;
    while (!head.empty()) {
        size_t nl = head.find('\n');
        if (nl == std::string_view::npos)
            return false;  // an unfinished last line
        std::string_view line = head.substr(0, nl);
        head.remove_prefix(nl + 1);
        std::string_view label = LineLabel(line);
        if (first) {
            if (label != "RINEX VERSION / TYPE" || line.size() < 21 || line[20] != 'M')
                return false;
            first = false;
        } else if (label == "END OF HEADER") {
            return true;
        }
    }
    return false;
}

std::string RinexEpochLine(RinexVersion version, std::int64_t gpsSeconds, double pressure, double temperature,
                           double humidity)
{
    return RinexEpochLine(version, true, gpsSeconds, pressure, temperature, humidity);
}

// Without pressure its column is left out altogether, whereas a missing pressure keeps its place
// as blanks. A full line is 39 characters with a two-digit year and 41 with four, before the line
// break.
void AppendRinexEpochLine(std::string& out, RinexVersion version, bool withPressure, std::int64_t gpsSeconds,
                          double pressure, double temperature, double humidity)
{
    CivilTime t = GpsCivil(gpsSeconds);
    char time[64];
    if (version == RinexVersion::V3_05)
        std::snprintf(time, sizeof time, " %04d %2d %2d %2d %2d %2d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    else
        std::snprintf(time, sizeof time, " %02d %2d %2d %2d %2d %2d", t.year % 100, t.month, t.day, t.hour, t.minute,
                      t.second);
    out += time;
    // Seven characters each: within a string's own room.
    if (withPressure)
        out += RinexF71(pressure);
    out += RinexF71(temperature);
    out += RinexF71(humidity);
    out += '\n';
}

std::string RinexEpochLine(RinexVersion version, bool withPressure, std::int64_t gpsSeconds, double pressure,
                           double temperature, double humidity)
{
    std::string line;
    AppendRinexEpochLine(line, version, withPressure, gpsSeconds, pressure, temperature, humidity);
    return line;
}

// Reads the epoch of a data line, provided it falls on the day that starts at gpsDayStart;
// otherwise gpsSeconds is left untouched. Blanks between the numbers are skipped by sscanf, so
// both line layouts parse alike.
bool RinexLineEpoch(std::string_view line, std::int64_t gpsDayStart, std::int64_t& gpsSeconds)
{
    // Data records are short and never carry a header label.
    constexpr size_t LABEL_COLUMN = 60;
    if (line.size() >= LABEL_COLUMN || line.empty() || line[0] != ' ')
        return false;
    const std::string text(line);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%d %d %d %d %d %d", &year, &month, &day, &hour, &minute, &second) != 6)
        return false;
    const CivilTime date = GpsCivil(gpsDayStart);
    // Years are compared by their last two digits because one version writes 24 and the other
    // 2024.
    if (year % 100 != date.year % 100 || month != date.month || day != date.day || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    // A time of 1 2 3 on that day adds 3600 + 120 + 3 = 3723 seconds.
    gpsSeconds = gpsDayStart + hour * 3600 + minute * 60 + second;
    return true;
}

bool IsSiteId(std::string_view id)
{
    if (id.size() != SITE_ID_LENGTH)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'Z';
        // Four capitals or digits, then two digits, then three capitals: "AB1X00XXX" passes, and
        // any lower-case letter fails.
        if (i < MARKER_CODE_LENGTH ? !(digit || upper) : i < 6 ? !digit : !upper)
            return false;
    }
    return true;
}

// The result passes IsSiteId whatever the marker holds; an empty one gives "XXXX00XXX".
std::string DefaultSiteId(std::string_view marker) { return IdPart(marker, MARKER_CODE_LENGTH, ID_PAD) + "00XXX"; }

RinexStationId SplitSiteId(std::string_view id)
{
    std::string full(id);
    // Brought to nine characters first, since substr throws when it starts beyond the end of a
    // short id.
    full.resize(SITE_ID_LENGTH, ID_PAD);
    return {full.substr(0, 4), full.substr(4, 2), full.substr(6, 3)};
}

// 30 gives "30S", 5400 gives "90M" and 86400 gives "01D". An interval no unit takes, such as 101
// seconds, and zero or less give "00U".
std::string RinexFrequency(int seconds)
{
    struct Unit {
        int seconds;
        char letter;
    };
    // The largest unit that takes the interval whole in two digits.
    for (Unit unit : {Unit{86400, 'D'}, Unit{3600, 'H'}, Unit{60, 'M'}, Unit{1, 'S'}})
        if (seconds > 0 && seconds % unit.seconds == 0 && seconds / unit.seconds <= 99)
            return Printf("%02d%c", seconds / unit.seconds, unit.letter);
    return "00U";
}

// For marker ABCD, day 65 of 2024 and 30 seconds, the names are "abcd0650.24m" and, with 00 and
// XXX as the other parts, "ABCD00XXX_R_20240650000_01D_30S_MM.rnx". The older form carries neither
// those parts nor the interval. IdPart lets only letters and digits through, so a slash or dot in
// a marker never reaches the name.
std::string RinexFileName(RinexVersion version, const RinexStationId& id, std::int64_t gpsDayStart,
                          int intervalSeconds)
{
    CivilTime t = GpsCivil(gpsDayStart);
    std::string code = IdPart(id.marker, MARKER_CODE_LENGTH, ID_PAD);
    if (version == RinexVersion::V2_11)
        return Lower(code) + Printf("%03d0.%02dm", t.dayOfYear, t.year % 100);
    std::string station = code + IdPart(id.monumentReceiver, 2, '0') + IdPart(id.country, 3, ID_PAD);
    return station + Printf("_R_%04d%03d%02d%02d_01D_", t.year, t.dayOfYear, t.hour, t.minute) +
           RinexFrequency(intervalSeconds) + "_MM.rnx";
}

}  // namespace qzhost
