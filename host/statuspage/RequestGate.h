// What the status page lets through to the HTTP library: a request head of
// bounded size with a well-formed request line, GET or HEAD, and no body.
// It looks at the bytes that have arrived so far and decides; no I/O here.
#pragma once

#include <cstddef>
#include <string_view>

namespace qzhost {

// The request line and all headers together.
constexpr std::size_t REQUEST_HEAD_MAX = 8 * 1024;
constexpr std::size_t REQUEST_HEADERS_MAX = 50;

enum class GateVerdict {
    NEED_MORE,    // the head has not ended yet and may still be fine
    PASS,         // hand it to the library
    BAD_REQUEST,  // 400: malformed, too large, or with a body
    NOT_ALLOWED,  // 405: a method other than GET and HEAD
};

GateVerdict CheckRequestHead(std::string_view received);

}  // namespace qzhost
