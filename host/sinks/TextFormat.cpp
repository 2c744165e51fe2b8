#include "sinks/TextFormat.h"

#include "clock/GpsCalendar.h"
#include "clock/LeapTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace qzhost {

namespace {

constexpr std::int64_t MS_PER_SECOND = 1000;
constexpr std::int64_t MS_PER_WEEK = SECONDS_PER_WEEK * MS_PER_SECOND;
constexpr const char* MISSING_CONSOLE = "-";
constexpr const char* REPLACEMENT_CHARACTER = "\\ufffd";

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct SampleTime {
    std::string utc;
    int week;
    std::string secondsOfWeek;
};

SampleTime TimesOf(double gpsSeconds, const GpsToUtcFn& gpsToUtc)
{
    std::int64_t gpsMs = GpsMs(gpsSeconds);
    std::int64_t week = FloorDiv(gpsMs, MS_PER_WEEK);
    std::int64_t sowMs = gpsMs - week * MS_PER_WEEK;
    char sow[32];
    std::snprintf(sow, sizeof sow, "%lld.%03lld", static_cast<long long>(sowMs / MS_PER_SECOND),
                  static_cast<long long>(sowMs % MS_PER_SECOND));
    double gpsRounded = static_cast<double>(gpsMs) / MS_PER_SECOND;
    return {IsoUtc(gpsToUtc ? gpsToUtc(gpsRounded) : gpsRounded), static_cast<int>(week), sow};
}

std::string ValueOr(double value, const std::string& missing)
{
    return IsMissing(value) ? missing : FormatNumber(value);
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

size_t Utf8Length(const std::string& s, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < SMALLEST[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;  // overlong, beyond Unicode, or a surrogate
    return len;
}

GpsToUtcFn BuiltInGpsToUtc()
{
    auto table = std::make_shared<const LeapTable>(LeapTable::BuiltIn());
    return [table](double gps) { return table->GpsToUtc(gps); };
}

std::string FormatNumber(double value)
{
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc())
        return "0";
    return std::string(text, end);
}

std::string IsoUtc(double unixSeconds)
{
    std::int64_t ms = std::llround(unixSeconds * MS_PER_SECOND);
    std::int64_t seconds = FloorDiv(ms, MS_PER_SECOND);
    CivilTime t = ToCivil(seconds);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, static_cast<long long>(ms - seconds * MS_PER_SECOND));
    return text;
}

std::string ConsoleLine(const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    SampleTime time = TimesOf(sample.gpsSeconds, gpsToUtc);
    std::string station = sample.station;
    for (char& c : station) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '?';
    }
    return time.utc + " GPS " + std::to_string(time.week) + " " + time.secondsOfWeek + " " + station + " " +
           AlignedValues(sample, sample.hasBarometer) + "\n";
}

std::string AlignedValues(const Sample& sample, bool withPressure)
{
    auto column = [](double value, int width, int decimals) {
        char text[64];
        if (IsMissing(value))
            std::snprintf(text, sizeof text, "%*s", width, MISSING_CONSOLE);
        else
            std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
        return std::string(text);
    };
    std::string out = "T " + column(sample.temperature, 5, 1) + " C RH " + column(sample.humidity, 5, 1) + " %";
    if (withPressure)
        out += " P " + column(sample.pressure, 7, 2) + " hPa";
    return out;
}

std::string CsvHeader() { return "utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa\n"; }

std::string CsvLine(const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    SampleTime time = TimesOf(sample.gpsSeconds, gpsToUtc);
    return time.utc + "," + std::to_string(time.week) + "," + time.secondsOfWeek + "," + CsvField(sample.station) +
           "," + ValueOr(sample.temperature, "") + "," + ValueOr(sample.humidity, "") + "," +
           ValueOr(sample.pressure, "") + "\n";
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = Utf8Length(text, i);
        if (len == 0) {
            out += REPLACEMENT_CHARACTER;
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(text, i, len);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
        i += len;
    }
    return out + '"';
}

std::string JsonLine(const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    SampleTime time = TimesOf(sample.gpsSeconds, gpsToUtc);
    return "{\"utc\":\"" + time.utc + "\",\"gps_week\":" + std::to_string(time.week) +
           ",\"gps_seconds\":" + time.secondsOfWeek + ",\"station\":" + JsonString(sample.station) +
           ",\"temperature_c\":" + ValueOr(sample.temperature, "null") +
           ",\"humidity_percent\":" + ValueOr(sample.humidity, "null") +
           ",\"pressure_hpa\":" + ValueOr(sample.pressure, "null") + "}\n";
}

std::int64_t GpsMs(double gpsSeconds) { return std::llround(gpsSeconds * MS_PER_SECOND); }

std::string CsvStationField(const std::string& station) { return CsvField(station); }

namespace {

// Week and seconds of week as the lines print them, in GPS milliseconds.
bool WeekTimeMs(std::string_view week, std::string_view sow, std::int64_t& gpsMs)
{
    long long w = 0;
    double seconds = 0.0;
    auto [wEnd, wErr] = std::from_chars(week.data(), week.data() + week.size(), w);
    auto [sEnd, sErr] = std::from_chars(sow.data(), sow.data() + sow.size(), seconds);
    if (wErr != std::errc() || sErr != std::errc() || wEnd != week.data() + week.size() ||
        sEnd != sow.data() + sow.size() || !std::isfinite(seconds))
        return false;
    gpsMs = w * MS_PER_WEEK + std::llround(seconds * MS_PER_SECOND);
    return true;
}

// The length of the quoted text at the start of s, quotes included, whose
// quote is escaped by doubling (CSV) or by a backslash (JSON); 0 when it
// does not end.
size_t QuotedLength(std::string_view s, bool backslash)
{
    for (size_t i = 1; i < s.size(); ++i) {
        if (backslash && s[i] == '\\')
            ++i;
        else if (s[i] == '"' && !backslash && i + 1 < s.size() && s[i + 1] == '"')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return 0;
}

// The text from s up to the first of the given characters (or its end).
std::string_view Until(std::string_view s, std::string_view stops)
{
    return s.substr(0, std::min(s.size(), s.find_first_of(stops)));
}

}  // namespace

bool CsvLineEpoch(std::string_view line, std::string& stationField, std::int64_t& gpsMs)
{
    std::string_view fields[3];
    for (std::string_view& field : fields) {
        size_t comma = line.find(',');
        if (comma == std::string_view::npos)
            return false;
        field = line.substr(0, comma);
        line.remove_prefix(comma + 1);
    }
    size_t length = !line.empty() && line[0] == '"' ? QuotedLength(line, false) : Until(line, ",\n").size();
    if (length == 0 || length >= line.size() || line[length] != ',')
        return false;
    stationField.assign(line.substr(0, length));
    return WeekTimeMs(fields[1], fields[2], gpsMs);
}

bool JsonLineEpoch(std::string_view line, std::string& stationField, std::int64_t& gpsMs)
{
    auto value = [&line](std::string_view key) {
        size_t at = line.find(key);
        if (at == std::string_view::npos)
            return std::string_view();
        line.remove_prefix(at + key.size());
        return line;
    };
    std::string_view week = Until(value("\"gps_week\":"), ",}");
    std::string_view sow = Until(value("\"gps_seconds\":"), ",}");
    std::string_view station = value("\"station\":");
    size_t length = !station.empty() && station[0] == '"' ? QuotedLength(station, true) : 0;
    if (length == 0)
        return false;
    stationField.assign(station.substr(0, length));
    return WeekTimeMs(week, sow, gpsMs);
}

}  // namespace qzhost
