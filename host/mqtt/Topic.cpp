/*
 * Builds the MQTT topics and subscription filters of a station network, and turns names into
 * single topic levels and back. EscapeLevel walks a name character by character: DecodeUtf8 checks
 * each sequence, Plain decides whether it may stay, and what may not becomes %XX for each of its
 * bytes. The topic functions pass station and host names through it, but the prefix goes in as
 * given, so slashes in it make further levels. UnescapeLevel works on bytes and needs no decoding.
 * Nothing here keeps state.
 */
#include "mqtt/Topic.h"

#include <cstdint>
#include <cstdio>

namespace qzmqtt {

namespace {

// The code point of the UTF-8 sequence at s[i] and its length; length 0
// when the bytes there are no well-formed sequence.
struct CodePoint {
    std::uint32_t value = 0;
    size_t length = 0;
};

CodePoint DecodeUtf8(const std::string& s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The high bits of the first byte give the length: 0xC3 shifted right by 5 is 0x6, so the
    // sequence has two bytes. A lone continuation byte such as 0x80 fits no pattern and gives 0.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return {};
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    static constexpr std::uint32_t SMALLEST[] = { 0, 0, 0x80, 0x800, 0x10000 };
    // Overlong forms are refused: C0 AF would decode to 0x2F, a slash, but two bytes must give at
    // least 0x80. Surrogates and values past 0x10FFFF are no characters either.
    if (cp < SMALLEST[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    return { cp, len };
}

// Brokers refuse topics with control characters and non-characters.
bool Plain(std::uint32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return false;
    // The mask finds the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
        return false;
    // The percent sign must be escaped as well, else a name that holds "%2F" would come back with
    // a slash in its place.
    return cp != '%' && cp != '/' && cp != '+' && cp != '#';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Join(const std::string& prefix, const std::string& a, const std::string& b)
{
    return prefix + "/" + a + "/" + b;
}

}  // namespace

std::string EscapeLevel(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const CodePoint cp = DecodeUtf8(name, i);
        const bool leadingDollar = i == 0 && name[0] == '$';
        if (cp.length > 0 && Plain(cp.value) && !leadingDollar) {
            out.append(name, i, cp.length);
            i += cp.length;
            continue;
        }
        // Every byte of the character, or the one stray byte.
        const size_t count = cp.length > 0 ? cp.length : 1;
        for (size_t k = 0; k < count; ++k) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(name[i + k]));
            out += hex;
        }
        i += count;
    }
    return out;
}

std::optional<std::string> UnescapeLevel(const std::string& level)
{
    std::string out;
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i] != '%') {
            if (level[i] == '/' || level[i] == '+' || level[i] == '#')
                return std::nullopt;
            out += level[i];
            continue;
        }
        // Two digits must follow the sign: in "%2F" the index 2 is below the size 3, in "%2" it is
        // not.
        if (i + 2 >= level.size())
            return std::nullopt;
        const int high = HexValue(level[i + 1]);
        const int low = HexValue(level[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string SampleTopic(const std::string& prefix, const std::string& station)
{
    return Join(prefix, EscapeLevel(station), SAMPLE_LEVEL);
}

std::string StationStatusTopic(const std::string& prefix, const std::string& station)
{
    return Join(prefix, EscapeLevel(station), STATUS_LEVEL);
}

std::string HostStatusTopic(const std::string& prefix, const std::string& host)
{
    return Join(prefix, HOSTS_LEVEL, EscapeLevel(host) + "/" + STATUS_LEVEL);
}

std::string SampleFilter(const std::string& prefix) { return Join(prefix, "+", SAMPLE_LEVEL); }

std::string HostStatusFilter(const std::string& prefix) { return Join(prefix, HOSTS_LEVEL, std::string("+/") + STATUS_LEVEL); }

}  // namespace qzmqtt
