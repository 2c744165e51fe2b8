/*
 * Formats samples as console, CSV and JSON lines, and reads station and time back out of the
 * latter two. The line writers take their times from TimesOf, which rounds once to whole
 * milliseconds and derives week, seconds of week and UTC from that one number. The Append
 * functions do the work on the caller's string, and the functions returning a string wrap them.
 * The epoch readers rely on the exact field order and quoting of the writers, so a change to
 * either side needs the other.
 */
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

// Rounds down where C++ division rounds towards zero: -1 / 1000 gives 0, here -1. Times before an
// epoch thus get a remainder of zero or more.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A sample's times as the lines print them, in place.
struct SampleTime {
    char utc[40];
    char week[24];
    char secondsOfWeek[32];
};

void IsoUtcText(double unixSeconds, char (&text)[40])
{
    // Rounding comes before splitting, so that a carry reaches the seconds and beyond: 59.9996
    // becomes 60000 ms and prints as the next minute's 00.000. For -0.5 the second is -1 and the
    // milliseconds are 500.
    std::int64_t ms = std::llround(unixSeconds * MS_PER_SECOND);
    std::int64_t seconds = FloorDiv(ms, MS_PER_SECOND);
    CivilTime t = ToCivil(seconds);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, static_cast<long long>(ms - seconds * MS_PER_SECOND));
}

void TimesOf(double gpsSeconds, const GpsToUtcFn& gpsToUtc, SampleTime& time)
{
    std::int64_t gpsMs = GpsMs(gpsSeconds);
    // 604799.9996 rounds to 604800000 ms, which is week 1 and 0.000, not week 0 and 604800.000.
    std::int64_t week = FloorDiv(gpsMs, MS_PER_WEEK);
    std::int64_t sowMs = gpsMs - week * MS_PER_WEEK;
    std::snprintf(time.week, sizeof time.week, "%d", static_cast<int>(week));
    std::snprintf(time.secondsOfWeek, sizeof time.secondsOfWeek, "%lld.%03lld",
                  static_cast<long long>(sowMs / MS_PER_SECOND), static_cast<long long>(sowMs % MS_PER_SECOND));
    // UTC is converted from the rounded time, so both forms show the same instant. Without a
    // conversion function the GPS seconds are printed as they are.
    double gpsRounded = static_cast<double>(gpsMs) / MS_PER_SECOND;
    IsoUtcText(gpsToUtc ? gpsToUtc(gpsRounded) : gpsRounded, time.utc);
}

// to_chars without a format picks the shortest digits that read back to the same double, whatever
// the locale. It writes no terminating zero, so the text is appended by its end.
void AppendNumber(std::string& out, double value)
{
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc())
        out += '0';
    else
        out.append(text, end);
}

void AppendValueOr(std::string& out, double value, const char* missing)
{
    if (IsMissing(value))
        out += missing;
    else
        AppendNumber(out, value);
}

// The width is a minimum: 22.1 at width 5 gets one blank in front, while a longer number pushes
// the rest of the line to the right.
void AppendColumn(std::string& out, double value, int width, int decimals)
{
    char text[64];
    if (IsMissing(value))
        std::snprintf(text, sizeof text, "%*s", width, MISSING_CONSOLE);
    else
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    out += text;
}

void AppendAlignedValues(std::string& out, const Sample& sample, bool withPressure)
{
    out += "T ";
    AppendColumn(out, sample.temperature, 5, 1);
    out += " C RH ";
    AppendColumn(out, sample.humidity, 5, 1);
    out += " %";
    if (withPressure) {
        out += " P ";
        AppendColumn(out, sample.pressure, 7, 2);
        out += " hPa";
    }
}

}  // namespace

// Takes the length from the lead byte, then gathers six bits from each following byte and checks
// the resulting code point. An index at the end of the string gives 0.
size_t Utf8Length(const std::string& s, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // The count of leading one bits tells the length. A continuation byte, 80 to BF, fits none of
    // the patterns and gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Must come before the loop, which reads len bytes without looking at the end.
    if (len == 0 || i + len > s.size())
        return 0;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Indexed by length: the smallest code point that needs so many bytes. C0 80 decodes to 0,
    // below 80 hex for two bytes, and is refused.
    static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < SMALLEST[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;  // overlong, beyond Unicode, or a surrogate
    return len;
}

GpsToUtcFn BuiltInGpsToUtc()
{
    // Copies of the returned function share this one table, and it lives as long as the last of
    // them.
    auto table = std::make_shared<const LeapTable>(LeapTable::BuiltIn());
    return [table](double gps) { return table->GpsToUtc(gps); };
}

std::string FormatNumber(double value)
{
    std::string out;
    AppendNumber(out, value);
    return out;
}

void AppendIsoUtc(std::string& out, double unixSeconds)
{
    char text[40];
    IsoUtcText(unixSeconds, text);
    out += text;
}

std::string IsoUtc(double unixSeconds)
{
    char text[40];
    IsoUtcText(unixSeconds, text);
    return text;
}

void AppendConsoleLine(std::string& out, const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    SampleTime time;
    TimesOf(sample.gpsSeconds, gpsToUtc, time);
    out.append(time.utc).append(" GPS ").append(time.week).append(" ").append(time.secondsOfWeek).append(" ");
    for (char c : sample.station) {
        // Compared as unsigned, since with a signed char the bytes of a UTF-8 name would be
        // negative and turn into '?'.
        unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7F ? '?' : c;
    }
    out += ' ';
    AppendAlignedValues(out, sample, sample.hasBarometer);
    out += '\n';
}

std::string ConsoleLine(const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    std::string out;
    AppendConsoleLine(out, sample, gpsToUtc);
    return out;
}

std::string AlignedValues(const Sample& sample, bool withPressure)
{
    std::string out;
    AppendAlignedValues(out, sample, withPressure);
    return out;
}

// ParseCsvSample finds its fields by position, so a change in this order or number must be made
// there and in AppendCsvLine too.
std::string CsvHeader() { return "utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa\n"; }

void AppendCsvField(std::string& out, const std::string& text)
{
    // Text without these characters goes out bare. Otherwise it is wrapped in quotes and its own
    // quotes are doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// hasBarometer is not consulted: a missing pressure still leaves its empty field, so the line
// keeps seven fields.
void AppendCsvLine(std::string& out, const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    SampleTime time;
    TimesOf(sample.gpsSeconds, gpsToUtc, time);
    out.append(time.utc).append(",").append(time.week).append(",").append(time.secondsOfWeek).append(",");
    AppendCsvField(out, sample.station);
    out += ',';
    AppendValueOr(out, sample.temperature, "");
    out += ',';
    AppendValueOr(out, sample.humidity, "");
    out += ',';
    AppendValueOr(out, sample.pressure, "");
    out += '\n';
}

std::string CsvLine(const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    std::string out;
    AppendCsvLine(out, sample, gpsToUtc);
    return out;
}

// Walks the text one UTF-8 sequence at a time, so that the output is valid JSON even when the
// station's bytes are not valid UTF-8.
void AppendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = Utf8Length(text, i);
        if (len == 0) {
            // One bad byte gives one replacement escape, and the scan tries again at the very next
            // byte.
            out += REPLACEMENT_CHARACTER;
            ++i;
            continue;
        }
        if (len > 1) {
            // Sequences of several bytes are copied raw; JSON does not require escapes for them.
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
    out += '"';
}

std::string JsonString(const std::string& text)
{
    std::string out;
    AppendJsonString(out, text);
    return out;
}

// Week and seconds stand before the station, and JsonLineEpoch depends on that order.
void AppendJsonLine(std::string& out, const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    SampleTime time;
    TimesOf(sample.gpsSeconds, gpsToUtc, time);
    out.append("{\"utc\":\"").append(time.utc).append("\",\"gps_week\":").append(time.week);
    out.append(",\"gps_seconds\":").append(time.secondsOfWeek).append(",\"station\":");
    AppendJsonString(out, sample.station);
    out += ",\"temperature_c\":";
    AppendValueOr(out, sample.temperature, "null");
    out += ",\"humidity_percent\":";
    AppendValueOr(out, sample.humidity, "null");
    out += ",\"pressure_hpa\":";
    AppendValueOr(out, sample.pressure, "null");
    out += "}\n";
}

std::string JsonLine(const Sample& sample, const GpsToUtcFn& gpsToUtc)
{
    std::string out;
    AppendJsonLine(out, sample, gpsToUtc);
    return out;
}

// Rounds to the nearest millisecond, halves away from zero. The product must fit 64 bits; times
// that pass HasValidTime stay below 1e14 ms.
std::int64_t GpsMs(double gpsSeconds) { return std::llround(gpsSeconds * MS_PER_SECOND); }

std::string CsvStationField(const std::string& station)
{
    std::string out;
    AppendCsvField(out, station);
    return out;
}

namespace {

// Week and seconds of week as the lines print them, in GPS milliseconds.
bool WeekTimeMs(std::string_view week, std::string_view sow, std::int64_t& gpsMs)
{
    long long w = 0;
    double seconds = 0.0;
    // Both texts must be numbers to their last character. "2048" and "10.5" give 2048 * 604800000
    // + 10500 = 1238630410500, the same value GpsMs gives for that time.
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
    // Starts at 1, as the caller has made sure that s[0] is the opening quote. An escaped
    // character is jumped over, so its quote does not end the text: "a""b" has length 6.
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
    // find_first_of gives npos when no stop is found, and min turns that into the whole text.
    return s.substr(0, std::min(s.size(), s.find_first_of(stops)));
}

}  // namespace

bool CsvLineEpoch(std::string_view line, std::string& stationField, std::int64_t& gpsMs)
{
    std::string_view fields[3];
    // UTC, week and seconds are written without quotes, so a plain search for commas splits them.
    for (std::string_view& field : fields) {
        size_t comma = line.find(',');
        if (comma == std::string_view::npos)
            return false;
        field = line.substr(0, comma);
        line.remove_prefix(comma + 1);
    }
    size_t length = !line.empty() && line[0] == '"' ? QuotedLength(line, false) : Until(line, ",\n").size();
    // An empty station, an open quote or a station with no comma after it is refused.
    if (length == 0 || length >= line.size() || line[length] != ',')
        return false;
    // Kept as written, quotes included, so that it equals what AppendCsvField makes of the same
    // name.
    stationField.assign(line.substr(0, length));
    return WeekTimeMs(fields[1], fields[2], gpsMs);
}

bool JsonLineEpoch(std::string_view line, std::string& stationField, std::int64_t& gpsMs)
{
    // Each search begins behind the key found before, so the three calls must keep the order in
    // which AppendJsonLine writes the keys. A key that is absent gives an empty view, which fails
    // further down.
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
