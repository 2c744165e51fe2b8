// Names from the settings store are shown in three languages; each has its
// own escaping. Bytes that are not UTF-8 become U+FFFD everywhere.
#pragma once

#include <string>

namespace qzhost {

// Text and attribute values in HTML or SVG: & < > " ' as references,
// control characters other than tab and line feed as U+FFFD.
std::string HtmlEscape(const std::string& text);

// One path segment or query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string UrlEncode(const std::string& text);

// A label value of the Prometheus text format, without its quotes:
// backslash, double quote and line feed escaped.
std::string MetricLabel(const std::string& text);

}  // namespace qzhost
