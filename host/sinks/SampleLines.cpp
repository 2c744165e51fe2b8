/*
 * Turns CSV and JSON lines back into samples by splitting a line into text fields and then
 * converting the fields to numbers. Both parsers share that second half: week and seconds of week
 * become one GPS time, and a reading that does not parse becomes INVALID_VALUE instead of failing
 * the line. A line fails on its structure, a missing station key in JSON, or its time. The printed
 * UTC text is not read back, so the GPS fields alone decide the time.
 */
#include "sinks/SampleLines.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "clock/GpsCalendar.h"

namespace qzhost {

namespace {

// Field 0 is the UTC text; week, seconds of week, station and three readings follow as fields 1 to
// 6.
constexpr std::size_t CSV_FIELDS = 7;

// The number must fill the whole text: "12.5" passes, while "12.5x", " 12.5" and "+12.5" fail.
// from_chars ignores the locale, so the decimal sign is a point on any system. It also takes "nan"
// and "inf", which IsMissing and HasValidTime catch later.
bool ToDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// An empty text, which is how both formats hand over a missing reading, ends up as INVALID_VALUE.
double ValueOrMissing(const std::string& text)
{
    double value = 0.0;
    return ToDouble(text, value) ? value : INVALID_VALUE;
}

// Week 2048 and second 10.5 give 2048 * 604800 + 10.5 = 1238630410.5. A CSV header fails here,
// since "gps_week" is no number.
bool GpsTime(const std::string& week, const std::string& secondsOfWeek, double& gps)
{
    double w = 0.0, sow = 0.0;
    if (!ToDouble(week, w) || !ToDouble(secondsOfWeek, sow))
        return false;
    gps = w * SECONDS_PER_WEEK + sow;
    return true;
}

// The CSV sink quotes a field holding a comma, a quote or a line break.
bool SplitCsvRaw(const std::string& line, std::vector<std::string>& fields)
{
    // Starting with one empty field keeps back() valid and makes an empty line one field, not
    // none.
    fields.assign(1, std::string());
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote, and the second is skipped so
            // that it does not close the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

// Splits the code point into groups of six bits behind a lead byte that tells the length: U+00B0
// becomes C2 B0.
void AppendUtf8(std::string& out, std::uint32_t cp)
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

// Reads forward through one text with a single position, m_at, which is not rewound; a scanner
// therefore serves for one Object call. It refers to the text without copying it, so the text must
// outlive it.
class JsonScanner {
public:
    explicit JsonScanner(const std::string& text) : m_text(text) {}

    // A flat object of strings, numbers and nulls; values kept as text, a
    // null as an empty one.
    bool Object(std::map<std::string, std::string>& members)
    {
        if (!Take('{'))
            return false;
        if (Take('}'))
            return AtEnd();
        // After a comma another member must follow, so a trailing comma fails. A key given twice
        // keeps its last value.
        do {
            std::string key, value;
            if (!String(key) || !Take(':') || !Value(value))
                return false;
            members[key] = value;
        } while (Take(','));
        return Take('}') && AtEnd();
    }

private:
    void Blanks()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool Take(char c)
    {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool AtEnd()
    {
        Blanks();
        return m_at == m_text.size();
    }
    bool Hex4(std::uint32_t& cp)
    {
        // The length is checked first because from_chars is given a range of exactly four
        // characters, and all four must be hex digits.
        if (m_at + 4 > m_text.size())
            return false;
        auto [ptr, ec] = std::from_chars(m_text.data() + m_at, m_text.data() + m_at + 4, cp, 16);
        if (ec != std::errc() || ptr != m_text.data() + m_at + 4)
            return false;
        m_at += 4;
        return true;
    }
    bool String(std::string& out)
    {
        // Take skips blanks before the opening quote; from there on blanks belong to the string.
        if (!Take('"'))
            return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char e = m_text[m_at++];
            static const std::string plain = "\"\\/", named = "bfnrt", meant = "\b\f\n\r\t";
            if (plain.find(e) != std::string::npos) {
                out += e;
            } else if (const std::size_t k = named.find(e); k != std::string::npos) {
                out += meant[k];
            } else if (e == 'u') {
                std::uint32_t cp = 0;
                if (!Hex4(cp))
                    return false;
                // A high surrogate followed by another escape must form a pair with it, or the
                // string fails. D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600, all in hex.
                if (cp >= 0xD800 && cp < 0xDC00 && m_text.compare(m_at, 2, "\\u") == 0) {
                    m_at += 2;
                    std::uint32_t low = 0;
                    if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // A surrogate standing alone has no UTF-8 form, so the replacement character
                    // takes its place.
                    cp = 0xFFFD;
                }
                AppendUtf8(out, cp);
            } else {
                return false;
            }
        }
        return false;
    }
    bool Value(std::string& out)
    {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == '"')
            return String(out);
        // out stays as it came, which is empty from Object, so a null and an empty string look
        // alike to the caller.
        if (m_text.compare(m_at, 4, "null") == 0) {
            m_at += 4;
            return true;
        }
        const std::size_t begin = m_at;
        // strchr also finds the terminating zero of its list, hence the separate test for a zero
        // byte in the text.
        while (m_at < m_text.size() && std::strchr("+-.0123456789eE", m_text[m_at]) && m_text[m_at] != '\0')
            ++m_at;
        out = m_text.substr(begin, m_at - begin);
        return !out.empty();
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

}  // namespace

bool SplitCsvFields(const std::string& line, std::vector<std::string>& fields) { return SplitCsvRaw(line, fields); }

bool ReadJsonObject(const std::string& text, std::map<std::string, std::string>& members)
{
    return JsonScanner(text).Object(members);
}

bool ParseCsvSample(const std::string& line, Sample& sample)
{
    std::vector<std::string> f;
    if (!SplitCsvRaw(line, f) || f.size() != CSV_FIELDS)
        return false;
    // Filled apart from the caller's sample, which stays untouched when the fields or their
    // numbers fail. hasBarometer keeps its default of true, as the line does not carry it.
    Sample parsed;
    if (!GpsTime(f[1], f[2], parsed.gpsSeconds))
        return false;
    parsed.station = f[3];
    parsed.temperature = ValueOrMissing(f[4]);
    parsed.humidity = ValueOrMissing(f[5]);
    parsed.pressure = ValueOrMissing(f[6]);
    sample = std::move(parsed);
    // The time's range is judged after sample has been replaced, so a caller must go by the return
    // value.
    return HasValidTime(sample);
}

bool ParseJsonSample(const std::string& line, Sample& sample)
{
    std::map<std::string, std::string> m;
    if (!JsonScanner(line).Object(m) || !m.count("station"))
        return false;
    Sample parsed;
    // operator[] makes an empty text for an absent key. For the week or the seconds that fails the
    // line; for a reading it means missing.
    if (!GpsTime(m["gps_week"], m["gps_seconds"], parsed.gpsSeconds))
        return false;
    parsed.station = m["station"];
    parsed.temperature = ValueOrMissing(m["temperature_c"]);
    parsed.humidity = ValueOrMissing(m["humidity_percent"]);
    parsed.pressure = ValueOrMissing(m["pressure_hpa"]);
    sample = std::move(parsed);
    return HasValidTime(sample);
}

}  // namespace qzhost
