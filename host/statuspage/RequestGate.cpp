/*
 * Judges the bytes of an HTTP request received so far and keeps no state between calls, so a
 * caller can pass the growing head again and again. CheckRequestHead looks for the blank line that
 * ends the head; until it has come, only the size and the start of the request line are judged.
 * After that the request line, the headers and last the method are checked, so a malformed request
 * with another method counts as malformed rather than as not allowed.
 */
#include "statuspage/RequestGate.h"

#include <cctype>
#include <string>

namespace qzhost {

namespace {

// Used for the method and for header names. A space is not among the characters, so a header with
// a space before its colon is refused.
bool IsToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    return true;
}

bool IsTarget(std::string_view s)
{
    if (s.empty() || s[0] != '/')
        return false;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F)
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

GateVerdict CheckRequestHead(std::string_view received)
{
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // The end would lie beyond the limit, so waiting for more is of no use.
        if (received.size() >= REQUEST_HEAD_MAX)
            return GateVerdict::BAD_REQUEST;
        // What has come of the request line must be text, so that binary
        // or another protocol is turned away at once rather than awaited.
        const std::string_view line = received.substr(0, received.find("\r\n"));
        for (char c : line) {
            const unsigned char u = static_cast<unsigned char>(c);
            // CR passes because it may be the first half of a line end whose LF is still on its
            // way.
            if ((u < 0x20 && c != '\r') || u >= 0x7F)
                return GateVerdict::BAD_REQUEST;
        }
        return GateVerdict::NEED_MORE;
    }
    if (end + 4 > REQUEST_HEAD_MAX)
        return GateVerdict::BAD_REQUEST;
    const std::string_view head = received.substr(0, end);

    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    // Exactly two spaces must part the line into three; one fewer or one more is refused.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return GateVerdict::BAD_REQUEST;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(method) || !IsTarget(target) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return GateVerdict::BAD_REQUEST;

    std::size_t headers = 0;
    bool host = false;
    // at stands on the line end before the next header, which begin skips. It is npos at once when
    // the head is a request line alone.
    for (std::size_t at = lineEnd; at != std::string_view::npos && at < head.size();) {
        const std::size_t begin = at + 2;
        const std::size_t next = head.find("\r\n", begin);
        const std::string_view field = head.substr(begin, next == std::string_view::npos ? head.size() - begin : next - begin);
        at = next;
        if (++headers > REQUEST_HEADERS_MAX)
            return GateVerdict::BAD_REQUEST;
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || !IsToken(field.substr(0, colon)))
            return GateVerdict::BAD_REQUEST;
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = Trim(field.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return GateVerdict::BAD_REQUEST;
        // Either header announces a body. The length is compared as text, so "0" passes and "00"
        // does not.
        if (EqualsNoCase(name, "Transfer-Encoding") || (EqualsNoCase(name, "Content-Length") && value != "0"))
            return GateVerdict::BAD_REQUEST;
        host = host || EqualsNoCase(name, "Host");
    }
    // HTTP/1.1 requires a Host header, HTTP/1.0 does not.
    if (version == "HTTP/1.1" && !host)
        return GateVerdict::BAD_REQUEST;
    if (method != "GET" && method != "HEAD")
        return GateVerdict::NOT_ALLOWED;
    return GateVerdict::PASS;
}

}  // namespace qzhost
