#include "host/mqtt/Payload.h"

#include "host/clock/GpsCalendar.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

namespace qzmqtt {

namespace {

using qzhost::FormatNumber;
using qzhost::JsonString;

// One value of a flat JSON object: a string, or the text of a number,
// true, false or null.
struct JsonValue {
    bool isString = false;
    std::string text;
};

class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : m_text(text) {}

    bool Read(std::map<std::string, JsonValue>& fields, std::string& error)
    {
        SkipSpace();
        if (!Take('{'))
            return Fail("not a JSON object", error);
        SkipSpace();
        if (Take('}'))
            return End(error);
        for (;;) {
            std::string key;
            SkipSpace();
            if (!ReadString(key))
                return Fail("a key is not a JSON string", error);
            SkipSpace();
            if (!Take(':'))
                return Fail("no ':' after a key", error);
            SkipSpace();
            JsonValue value;
            if (Peek() == '"') {
                value.isString = true;
                if (!ReadString(value.text))
                    return Fail("a string value is not valid JSON", error);
            } else {
                const size_t begin = m_at;
                while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != '}' &&
                       m_text[m_at] != ' ' && m_text[m_at] != '\n')
                    ++m_at;
                value.text = std::string(m_text.substr(begin, m_at - begin));
                if (value.text.empty())
                    return Fail("a value is missing", error);
            }
            fields[key] = std::move(value);
            SkipSpace();
            if (Take('}'))
                return End(error);
            if (!Take(','))
                return Fail("no ',' between values", error);
        }
    }

private:
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++m_at;
        return true;
    }
    void SkipSpace()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' ||
                                        m_text[m_at] == '\r'))
            ++m_at;
    }
    bool End(std::string& error)
    {
        SkipSpace();
        return m_at == m_text.size() || Fail("text after the object", error);
    }
    static bool Fail(const char* reason, std::string& error)
    {
        error = reason;
        return false;
    }

    bool ReadHex4(std::uint32_t& value)
    {
        if (m_at + 4 > m_text.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    static void AppendUtf8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool ReadString(std::string& out)
    {
        if (!Take('"'))
            return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char e = m_text[m_at++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!ReadHex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!Take('\\') || !Take('u') || !ReadHex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

std::optional<double> Number(const std::string& text)
{
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A value that may be null; false when it is neither null nor a number.
bool ReadValue(const std::map<std::string, JsonValue>& fields, const char* key, double& value)
{
    const auto it = fields.find(key);
    if (it == fields.end() || (!it->second.isString && it->second.text == "null")) {
        value = INVALID_VALUE;
        return true;
    }
    if (it->second.isString)
        return false;
    const std::optional<double> number = Number(it->second.text);
    if (!number)
        return false;
    value = *number;
    return true;
}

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
    std::string text = "{\"station\":" + JsonString(status.name) + ",\"host\":" + JsonString(host) +
                       ",\"state\":\"" + qzhost::StateName(status.state) + "\",\"barometer\":\"" +
                       qzhost::StateName(status.barometer) + "\",\"interval\":" + std::to_string(status.interval) +
                       ",\"samples\":" + std::to_string(status.samples) +
                       ",\"problem\":" + JsonString(status.problem) + ",\"last_sample_utc\":";
    if (status.last && qzhost::HasValidTime(*status.last))
        text += "\"" + qzhost::IsoUtc(gpsToUtc ? gpsToUtc(status.last->gpsSeconds) : status.last->gpsSeconds) + "\"";
    else
        text += "null";
    return text + "}";
}

std::string HostStatusPayload(const std::string& host, const char* state)
{
    return "{\"host\":" + JsonString(host) + ",\"state\":\"" + state + "\"}";
}

bool ParseSamplePayload(std::string_view text, ReceivedSample& received, std::string& error)
{
    std::map<std::string, JsonValue> fields;
    if (!FlatObjectReader(text).Read(fields, error))
        return false;
    const auto station = fields.find("station");
    if (station == fields.end() || !station->second.isString || station->second.text.empty()) {
        error = "no station name";
        return false;
    }
    const auto week = fields.find("gps_week");
    const auto seconds = fields.find("gps_seconds");
    std::optional<double> weekNumber, secondsOfWeek;
    if (week != fields.end() && !week->second.isString)
        weekNumber = Number(week->second.text);
    if (seconds != fields.end() && !seconds->second.isString)
        secondsOfWeek = Number(seconds->second.text);
    if (!weekNumber || !secondsOfWeek || *weekNumber != std::floor(*weekNumber) || *secondsOfWeek < 0 ||
        *secondsOfWeek >= static_cast<double>(qzhost::SECONDS_PER_WEEK)) {
        error = "no valid GPS week and seconds";
        return false;
    }
    ReceivedSample parsed;
    parsed.sample.station = station->second.text;
    // Whole milliseconds, as the sinks print them, so the archive's text
    // is the host's.
    const std::int64_t ms = static_cast<std::int64_t>(*weekNumber) * qzhost::SECONDS_PER_WEEK * 1000 +
                            std::llround(*secondsOfWeek * 1000);
    parsed.sample.gpsSeconds = static_cast<double>(ms) / 1000.0;
    if (!qzhost::HasValidTime(parsed.sample)) {
        error = "no valid GPS week and seconds";
        return false;
    }
    if (!ReadValue(fields, "temperature_c", parsed.sample.temperature) ||
        !ReadValue(fields, "humidity_percent", parsed.sample.humidity) ||
        !ReadValue(fields, "pressure_hpa", parsed.sample.pressure)) {
        error = "a value is neither a number nor null";
        return false;
    }
    const auto host = fields.find("host");
    if (host != fields.end() && host->second.isString)
        parsed.host = host->second.text;
    received = std::move(parsed);
    return true;
}

std::string HostStateOf(std::string_view text)
{
    std::map<std::string, JsonValue> fields;
    std::string error;
    if (!FlatObjectReader(text).Read(fields, error))
        return {};
    const auto state = fields.find("state");
    return state != fields.end() && state->second.isString ? state->second.text : std::string();
}

}  // namespace qzmqtt
