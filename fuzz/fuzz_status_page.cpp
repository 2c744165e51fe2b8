// What the status page takes from outside: a request head for the gate, and
// lines of the sinks' files for the refill; and the names it shows.
//
// Input: the whole is a request head; its first line is also read as a CSV
// and as a JSON Lines sample.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "sinks/TextFormat.h"
#include "statuspage/Escape.h"
#include "statuspage/HistoryRefill.h"
#include "statuspage/RequestGate.h"

namespace {

using fuzz::Check;

bool ValidUtf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = qzhost::Utf8Length(s, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A sample read from a line, written again the sink's way, reads back the same.
void RoundTrip(const qzhost::Sample& s, std::string (*format)(const qzhost::Sample&, const qzhost::GpsToUtcFn&),
               bool (*parse)(const std::string&, qzhost::Sample&))
{
    static const qzhost::GpsToUtcFn toUtc = qzhost::BuiltInGpsToUtc();
    std::string line = format(s, toUtc);
    line.pop_back();
    qzhost::Sample back;
    Check(parse(line, back), "a written sample reads back");
    if (ValidUtf8(s.station) && s.station.find_first_of("\r\n") == std::string::npos)
        Check(back.station == s.station, "the station reads back");
    Check(std::fabs(back.gpsSeconds - s.gpsSeconds) <= 0.0005 + 1e-12 * std::fabs(s.gpsSeconds),
          "the time reads back to the millisecond");
    Check(SameValue(back.temperature, s.temperature) || qzhost::IsMissing(s.temperature), "the temperature");
    Check(SameValue(back.humidity, s.humidity) || qzhost::IsMissing(s.humidity), "the humidity");
    Check(SameValue(back.pressure, s.pressure) || qzhost::IsMissing(s.pressure), "the pressure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const qzhost::GateVerdict verdict = qzhost::CheckRequestHead(text);
    if (verdict == qzhost::GateVerdict::PASS) {
        const std::size_t end = text.find("\r\n\r\n");
        Check(end != std::string::npos && end + 4 <= qzhost::REQUEST_HEAD_MAX, "a passed head ends within bounds");
        Check(text.rfind("GET /", 0) == 0 || text.rfind("HEAD /", 0) == 0, "only GET and HEAD pass");
    }

    const std::string line = text.substr(0, text.find('\n'));
    qzhost::Sample s;
    if (qzhost::ParseCsvSample(line, s))
        RoundTrip(s, &qzhost::CsvLine, &qzhost::ParseCsvSample);
    if (qzhost::ParseJsonSample(line, s))
        RoundTrip(s, &qzhost::JsonLine, &qzhost::ParseJsonSample);

    const std::string html = qzhost::HtmlEscape(text);
    Check(html.find_first_of("<>\"'") == std::string::npos && ValidUtf8(html), "HTML holds no markup of the name");
    const std::string label = qzhost::MetricLabel(text);
    Check(label.find('\n') == std::string::npos && ValidUtf8(label), "a label is one line of UTF-8");
    for (std::size_t i = label.find('"'); i != std::string::npos; i = label.find('"', i + 1)) {
        std::size_t slashes = 0;
        while (slashes < i && label[i - 1 - slashes] == '\\')
            ++slashes;
        Check(slashes % 2 == 1, "every quote in a label is escaped");
    }
    const std::string url = qzhost::UrlEncode(text);
    Check(url.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") ==
              std::string::npos,
          "a path segment holds no reserved character");
    return 0;
}
