/*
 * Rewrites strings so that they can stand inside HTML, a URL or a Prometheus label. HtmlEscape and
 * MetricLabel share EachCharacter, which settles broken and multi-byte input itself and hands
 * their lambdas single ASCII bytes to escape. UrlEncode needs no such walk and encodes byte by
 * byte.
 */
#include "statuspage/Escape.h"

#include <cstdio>

#include "sinks/TextFormat.h"

namespace qzhost {

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Calls emit for each ASCII byte and copies longer valid sequences;
// replaces what is not UTF-8.
template <typename Emit>
std::string EachCharacter(const std::string& text, Emit emit)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8Length(text, i);
        if (len == 0) {
            out += REPLACEMENT;
            // One byte only, so that a valid character right after a broken byte is still found:
            // FF 41 gives U+FFFD and then A.
            ++i;
        } else if (len > 1) {
            out.append(text, i, len);
            i += len;
        } else {
            emit(out, text[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string HtmlEscape(const std::string& text)
{
    return EachCharacter(text, [](std::string& out, char c) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                out += REPLACEMENT;
            else
                out += c;
        }
    });
}

std::string UrlEncode(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // A plain char may be signed; without the cast the byte C3 could be formatted as
        // %FFFFFFC3, cut short by the buffer, instead of %C3.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            // Holds the percent sign, two digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string MetricLabel(const std::string& text)
{
    return EachCharacter(text, [](std::string& out, char c) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    });
}

}  // namespace qzhost
