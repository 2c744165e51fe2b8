/*
 * Builds the status page's JSON answers by joining text, and reads the start time a client may ask
 * from. StationsJson writes one object per station through Station, and SamplesJson one point per
 * bucket; both take their time fields from Times, so a moment looks the same in either answer.
 * Values that are absent are written as null under their usual key, so clients find the same keys
 * in each station and point.
 */
#include "statuspage/ApiJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "clock/GpsCalendar.h"
#include "statuspage/PlotSvg.h"

namespace qzhost {

namespace {

// Floats with the fewest digits that read back, as they are kept.
std::string FloatText(float value)
{
    // A float 21.3 gives "21.3" here; widened to double first it would give 21.299999237060547.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : "null";
}

std::string Number(double value) { return IsMissing(value) ? "null" : FormatNumber(value); }

// Returns members without braces, for the caller to place inside an object of its own.
std::string Times(double gpsSeconds, const PageTime& time)
{
    // Rounded before the split into week and seconds, so that a time 0.4 ms short of a week's end
    // counts as the next week's second 0 in all three fields.
    const double ms = std::round(gpsSeconds * 1000.0) / 1000.0;  // as the sinks write it
    const GpsWeekTime w = ToWeekTime(ms);
    // The seconds are rounded again because taking the weeks off a large double can leave digits
    // below a millisecond.
    return "\"utc\":\"" + time.Utc(ms) + "\",\"gps_week\":" + std::to_string(w.week) +
           ",\"gps_seconds\":" + FormatNumber(std::round(w.secondsOfWeek * 1000.0) / 1000.0);
}

std::string Station(const StationStatus& s, std::size_t historyPoints, const PageTime& time)
{
    std::string out = "{\"name\":" + JsonString(s.name) + ",\"state\":\"" + StateName(s.state) +
                      "\",\"device\":" + JsonString(s.device) + ",\"barometer_device\":" +
                      (s.barometerDevice.empty() ? std::string("null") : JsonString(s.barometerDevice)) +
                      ",\"barometer\":\"" + StateName(s.barometer) + "\",\"interval_s\":" + std::to_string(s.interval) +
                      ",\"problem\":" + (s.problem.empty() ? std::string("null") : JsonString(s.problem)) +
                      ",\"samples\":" + std::to_string(s.samples) + ",\"lost\":" + std::to_string(s.lost) +
                      ",\"unanswered_polls\":" + std::to_string(s.unansweredPolls) +
                      ",\"history_points\":" + std::to_string(historyPoints) + ",\"last\":";
    if (!s.last) {
        out += "null,\"last_age_s\":null";
    } else {
        const Reading& l = *s.last;
        // The age is held at 0 when the host's clock has been set back since the sample.
        out += "{" + Times(l.gpsSeconds, time) + ",\"temperature_c\":" + Number(l.temperature) +
               ",\"humidity_percent\":" + Number(l.humidity) + ",\"pressure_hpa\":" + Number(l.pressure) +
               "},\"last_age_s\":" + FormatNumber(std::max(0.0, time.utc - s.lastUtc));
    }
    return out + "}";
}

}  // namespace

std::string StationsJson(const std::vector<StationStatus>& stations, const HistoryStore& history, const PageTime& time,
                         const std::optional<OutboxStatus>& outbox)
{
    std::string out = "{" + Times(time.gps, time) + ",\"stations\":[";
    for (std::size_t i = 0; i < stations.size(); ++i)
        out += (i ? "," : "") + Station(stations[i], history.Size(stations[i].name), time);
    out += "]";
    // Without an outbox the key is left out altogether; an empty one has depth 0 and a null age.
    if (outbox)
        out += ",\"outbox\":{\"depth\":" + std::to_string(outbox->depth) + ",\"oldest_age_s\":" +
               (outbox->depth > 0 ? FormatNumber(OldestAge(*outbox, time.utc)) : std::string("null")) + "}";
    return out + "}\n";
}

std::string SamplesJson(const std::string& station, const std::vector<Bucket>& buckets, const PageTime& time)
{
    // In the order of Quantity, since q indexes these keys and the bucket's values alike.
    static const char* const KEYS[QUANTITIES] = { "temperature_c", "humidity_percent", "pressure_hpa" };
    std::string out = "{\"station\":" + JsonString(station) + ",\"bucket_seconds\":" + std::to_string(BUCKET_SECONDS) +
                      ",\"points\":[";
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const Bucket& b = buckets[i];
        out += std::string(i ? "," : "") + "{" + Times(b.StartGps(), time);
        for (int q = 0; q < QUANTITIES; ++q) {
            out += ",\"" + std::string(KEYS[q]) + "\":";
            out += b.Has(static_cast<Quantity>(q))
                       ? "{\"mean\":" + FloatText(b.value[q].mean) + ",\"min\":" + FloatText(b.value[q].min) +
                             ",\"max\":" + FloatText(b.value[q].max) + ",\"samples\":" + std::to_string(b.count[q]) + "}"
                       : std::string("null");
        }
        out += "}";
    }
    return out + "]}\n";
}

// Takes either a plain number of seconds or a UTC time such as 2024-05-01T12:30Z, with seconds
// optional; other text gives nullopt.
std::optional<double> ParseSince(const std::string& text)
{
    double unix = 0.0;
    const char* end = text.data() + text.size();
    // The number must use up the whole text: a date stops at its first dash and goes on to the
    // parse below. from_chars also reads "inf" and "nan", hence isfinite.
    if (auto [ptr, ec] = std::from_chars(text.data(), end, unix); ec == std::errc() && ptr == end)
        return std::isfinite(unix) && std::fabs(unix) < MAX_GPS_SECONDS ? std::optional<double>(unix) : std::nullopt;
    int year, month, day, hour, minute, consumed = 0;
    // The date and time up to the minutes fill exactly 16 characters, so 2024-5-1T12:30 with its
    // shorter fields is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &year, &month, &day, &hour, &minute, &consumed) != 5 ||
        consumed != 16)
        return std::nullopt;
    double seconds = 0.0;
    std::string rest = text.substr(consumed);
    if (!rest.empty() && rest[0] == ':') {
        const std::size_t z = rest.find('Z');
        // At least two characters must stand between the colon and the Z. For ":05.25Z" z is 6 and
        // s is "05.25".
        if (z == std::string::npos || z < 3)
            return std::nullopt;
        const std::string s = rest.substr(1, z - 1);
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), seconds);
        // The limit of 61 lets a leap second, 23:59:60, through.
        if (ec != std::errc() || ptr != s.data() + s.size() || s.size() < 2 || seconds < 0 || seconds >= 61)
            return std::nullopt;
        rest = rest.substr(z);
    }
    // By now only the Z may remain, so a time without it, or with text after it, is refused.
    if (rest != "Z" || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || year < 1970)
        return std::nullopt;
    return static_cast<double>(FromCivil(year, month, day, hour, minute, 0)) + seconds;
}

}  // namespace qzhost
