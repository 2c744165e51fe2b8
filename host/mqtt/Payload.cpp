/*
 * Turns samples and statuses into JSON text for the broker and reads samples and host states back.
 * Outgoing samples reuse the JSON Lines text with the host added, so both outputs keep the same
 * fields. Incoming text goes through a flat map of strings, from which ParseSamplePayload takes
 * the station, rebuilds the time and converts the values. The functions share no state, and a
 * failed parse leaves the caller's result as it was.
 */
#include "mqtt/Payload.h"

#include "clock/GpsCalendar.h"
#include "sinks/SampleLines.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

namespace qzmqtt {

namespace {

using qzhost::FormatNumber;
using qzhost::JsonString;

using Members = std::map<std::string, std::string>;

// A number, or missing for a null; false for anything else.
bool ReadValue(const Members& members, const char* key, double& value)
{
    const auto it = members.find(key);
    // A key that is absent and one with empty text both read as missing, so a caller that requires
    // the key must check for it separately.
    if (it == members.end() || it->second.empty()) {
        value = INVALID_VALUE;
        return true;
    }
    const char* end = it->second.data() + it->second.size();
    const auto [ptr, ec] = std::from_chars(it->second.data(), end, value);
    // The whole text must be used up, which refuses "12abc", and the finite check is needed
    // because from_chars also accepts "inf" and "nan".
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Turns {"a":1} and a line feed into {"a":1,"host":"h"}. The loop takes off every closing brace at
// the end, so the line must be a flat object, and the leading comma needs at least one member
// before it.
std::string ObjectWithHost(std::string line, const std::string& host)
{
    // The line ends with "}\n"; the host goes in before the brace.
    while (!line.empty() && (line.back() == '\n' || line.back() == '}'))
        line.pop_back();
    return line + ",\"host\":" + JsonString(host) + "}";
}

}  // namespace

std::string SamplePayload(const Sample& sample, const std::string& host, const GpsToUtcFn& gpsToUtc)
{
    return ObjectWithHost(qzhost::JsonLine(sample, gpsToUtc), host);
}

std::string StationStatusPayload(const qzhost::StationStatus& status, const std::string& host,
                                 const GpsToUtcFn& gpsToUtc)
{
    // The state names go between plain quotes without escaping, so they must hold no quote or
    // backslash; free text such as the name and the problem goes through JsonString.
    std::string text = "{\"station\":" + JsonString(status.name) + ",\"host\":" + JsonString(host) +
                       ",\"state\":\"" + qzhost::StateName(status.state) + "\",\"barometer\":\"" +
                       qzhost::StateName(status.barometer) + "\",\"interval\":" + std::to_string(status.interval) +
                       ",\"samples\":" + std::to_string(status.samples) +
                       ",\"problem\":" + JsonString(status.problem) + ",\"last_sample_utc\":";
    // A station without a sample, or whose last one has no valid time, gets a JSON null, so the
    // member is present in either case.
    if (status.last && qzhost::HasValidTime(*status.last))
        text += "\"" + qzhost::IsoUtc(gpsToUtc ? gpsToUtc(status.last->gpsSeconds) : status.last->gpsSeconds) + "\"";
    else
        text += "null";
    return text + "}";
}

std::string HostStatusPayload(const std::string& host, const char* state)
{
    // The state is inserted unescaped; pass one of the HOST_ constants.
    return "{\"host\":" + JsonString(host) + ",\"state\":\"" + state + "\"}";
}

bool ParseSamplePayload(std::string_view text, ReceivedSample& received, std::string& error)
{
    Members members;
    if (!qzhost::ReadJsonObject(std::string(text), members)) {
        error = "not a flat JSON object";
        return false;
    }
    const auto station = members.find("station");
    if (station == members.end() || station->second.empty()) {
        error = "no station name";
        return false;
    }
    double week = 0.0, secondsOfWeek = 0.0;
    // The count checks come first because ReadValue lets an absent key through. The week must be a
    // whole number, and the seconds must lie within one week, the upper end excluded.
    if (!members.count("gps_week") || !members.count("gps_seconds") || !ReadValue(members, "gps_week", week) ||
        !ReadValue(members, "gps_seconds", secondsOfWeek) || week == INVALID_VALUE || week != std::floor(week) ||
        secondsOfWeek < 0 || secondsOfWeek >= static_cast<double>(qzhost::SECONDS_PER_WEEK)) {
        error = "no valid GPS week and seconds";
        return false;
    }
    ReceivedSample parsed;
    parsed.sample.station = station->second;
    // Whole milliseconds, as the sinks print them, so the archive's text
    // is the host's.
    const std::int64_t ms = static_cast<std::int64_t>(week) * qzhost::SECONDS_PER_WEEK * 1000 +
                            std::llround(secondsOfWeek * 1000);
    parsed.sample.gpsSeconds = static_cast<double>(ms) / 1000.0;
    if (!qzhost::HasValidTime(parsed.sample)) {
        error = "no valid GPS week and seconds";
        return false;
    }
    // Missing readings are accepted, even all three; a text that is not a number refuses the whole
    // sample.
    if (!ReadValue(members, "temperature_c", parsed.sample.temperature) ||
        !ReadValue(members, "humidity_percent", parsed.sample.humidity) ||
        !ReadValue(members, "pressure_hpa", parsed.sample.pressure)) {
        error = "a value is neither a number nor null";
        return false;
    }
    // The host is optional and stays empty when the message does not name one.
    if (const auto host = members.find("host"); host != members.end())
        parsed.host = host->second;
    received = std::move(parsed);
    return true;
}

std::string HostStateOf(std::string_view text)
{
    Members members;
    // Unreadable text and an object without a state give the same empty string, so the caller
    // cannot tell them apart.
    if (!qzhost::ReadJsonObject(std::string(text), members))
        return {};
    const auto state = members.find("state");
    return state != members.end() ? state->second : std::string();
}

}  // namespace qzmqtt
