/*
 * Supplies the default log function and the escaping that keeps each message on one line.
 * OrStderr() hands back the caller's function or, if that is empty, the one from StderrLog(),
 * which names the level, escapes the text and writes to standard error. EscapeLogText() copies
 * printable ASCII itself and asks PrintableUtf8() about higher bytes.
 */
#include "clock/HostLog.h"

#include <unistd.h>

namespace qzhost {

LogFn StderrLog()
{
    return [](int level, const std::string& text) {
        const char* name = level >= LOG_ERROR ? "error" : level == LOG_WARNING ? "warning" : "info";
        // The line feed is added after escaping, so it is the only one in the line.
        std::string line = std::string("qzhost: ") + name + ": " + EscapeLogText(text) + "\n";
        // One write keeps lines from different threads whole.
        ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    };
}

namespace {

// Length of the UTF-8 sequence at text[at] that encodes a printable code
// point (no C1 control, no surrogate, not overlong); 0 when it is none.
size_t PrintableUtf8(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t point = 0;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and leads above
    // F4 would pass U+10FFFF, so none of them is accepted.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which reads the continuation bytes unchecked. A sequence cut off by
    // the end of the text counts as invalid.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Indexed by length, the smallest code point that needs so many bytes. E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong.
    const char32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
        (point >= 0x80 && point <= 0x9F))
        return 0;
    return length;
}

}  // namespace

std::string EscapeLogText(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (const size_t length = c >= 0x80 ? PrintableUtf8(text, at) : 0; length > 0) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // Only one byte is escaped before trying again, so a broken lead byte does not swallow
        // valid text behind it: E2 followed by "A" gives "\xe2A".
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0x0F];
        ++at;
    }
    return out;
}

LogFn OrStderr(LogFn log)
{
    return log ? std::move(log) : StderrLog();
}

}  // namespace qzhost
