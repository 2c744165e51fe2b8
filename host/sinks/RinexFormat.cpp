#include "host/sinks/RinexFormat.h"

#include "host/clock/GpsCalendar.h"
#include "host/sinks/Sample.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace qzhost {

namespace {

constexpr size_t LABEL_COLUMN = 60;  // labels stand in columns 61-80
constexpr size_t F71_WIDTH = 7;
constexpr size_t MARKER_CODE_LENGTH = 4;
constexpr char ID_PAD = 'X';

constexpr const char* MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

struct Sensor {
    const char* type;
    const char* model;
    const char* kind;
    double RinexHeaderInfo::*accuracy;
};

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
    return std::string(text, n < 0 ? 0 : static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

std::string CreationDate(RinexVersion version, double unixSeconds)
{
    CivilTime t = ToCivil(static_cast<std::int64_t>(unixSeconds < 0 ? 0 : unixSeconds));
    if (version == RinexVersion::V3_05)
        return Printf("%04d%02d%02d %02d%02d%02d UTC", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return Printf("%02d-%s-%02d %02d:%02d", t.day, MONTHS[t.month - 1], t.year % 100, t.hour, t.minute);
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters and digits of text, upper-cased, cut or padded to length.
std::string IdPart(std::string_view text, size_t length, char pad)
{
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
    size_t end = label.find_last_not_of(" \r");
    return end == std::string_view::npos ? std::string_view() : label.substr(0, end + 1);
}

}  // namespace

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
    fraction.resize(2, '0');
    // Tenths as a decimal integer, rounded on the hundredths digit and
    // carried through the whole part by hand: no binary rounding is involved.
    std::string tenths = whole + fraction[0];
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
    tenths.erase(0, zero ? tenths.size() - 1 : std::min(first, tenths.size() - 1));
    if (tenths.size() < 2)
        tenths.insert(tenths.begin(), '0');
    std::string out = (negative && !zero ? "-" : "") + tenths.substr(0, tenths.size() - 1) + "." + tenths.back();
    if (out.size() > F71_WIDTH)
        return std::string(F71_WIDTH, '*');
    return std::string(F71_WIDTH - out.size(), ' ') + out;
}

std::string RinexHeader(const RinexHeaderInfo& info)
{
    bool v3 = info.version == RinexVersion::V3_05;
    std::string header = Record(Printf("%9.2f%11s%c", v3 ? 3.05 : 2.11, "", 'M'), "RINEX VERSION / TYPE");
    header += Record(Field(info.program, 20) + Field(info.runBy, 20) + Field(CreationDate(info.version, info.createdUtc), 20),
                     "PGM / RUN BY / DATE");
    header += Record(Field(info.markerName, LABEL_COLUMN), "MARKER NAME");
    std::string types = Printf("%6d", static_cast<int>(std::size(SENSORS)));
    for (const Sensor& s : SENSORS)
        types += Printf("%4s%2s", "", s.type);
    header += Record(types, "# / TYPES OF OBSERV");
    for (const Sensor& s : SENSORS)
        header += Record(Field(s.model, 20) + Field(s.kind, 20) + std::string(6, ' ') + RinexF71(info.*s.accuracy) +
                             std::string(4, ' ') + s.type + " ",
                         "SENSOR MOD/TYPE/ACC");
    const SensorPosition& p = info.barometerPosition;
    header += Record(Printf("%14.4f%14.4f%14.4f%14.4f %2s ", p.x, p.y, p.z, p.height, "PR"), "SENSOR POS XYZ/H");
    header += Record("", "END OF HEADER");
    return header;
}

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
    CivilTime t = GpsCivil(gpsSeconds);
    std::string line = version == RinexVersion::V3_05
                           ? Printf(" %04d %2d %2d %2d %2d %2d", t.year, t.month, t.day, t.hour, t.minute, t.second)
                           : Printf(" %02d %2d %2d %2d %2d %2d", t.year % 100, t.month, t.day, t.hour, t.minute, t.second);
    return line + RinexF71(pressure) + RinexF71(temperature) + RinexF71(humidity) + "\n";
}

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
    if (year % 100 != date.year % 100 || month != date.month || day != date.day || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    gpsSeconds = gpsDayStart + hour * 3600 + minute * 60 + second;
    return true;
}

std::string RinexFileName(RinexVersion version, const RinexStationId& id, std::int64_t gpsDayStart)
{
    CivilTime t = GpsCivil(gpsDayStart);
    std::string code = IdPart(id.marker, MARKER_CODE_LENGTH, ID_PAD);
    if (version == RinexVersion::V2_11)
        return Lower(code) + Printf("%03d0.%02dm", t.dayOfYear, t.year % 100);
    std::string station = code + IdPart(id.monumentReceiver, 2, '0') + IdPart(id.country, 3, ID_PAD);
    return station + Printf("_R_%04d%03d%02d%02d_01D_MM.rnx", t.year, t.dayOfYear, t.hour, t.minute);
}

}  // namespace qzhost
