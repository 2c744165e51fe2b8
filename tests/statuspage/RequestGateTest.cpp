/*
 * Runs CheckRequestHead over a table of raw request heads and compares each verdict with the
 * expected one. Some heads are built from REQUEST_HEAD_MAX and REQUEST_HEADERS_MAX, so they stay
 * at or beyond those limits when the constants change.
 */
#include "statuspage/RequestGate.h"

#include <gtest/gtest.h>

#include <string>

namespace qzhost {
namespace {

TEST(RequestGateTest, Verdicts)
{
    // As long as the whole limit by itself, so a head that holds it and anything more is over.
    const std::string big(REQUEST_HEAD_MAX, 'a');
    std::string enoughHeaders = "GET / HTTP/1.1\r\nHost: x\r\n";
    // Starts at 1 because Host is already one header: with a limit of 10 the loop adds 9, making
    // exactly 10.
    for (std::size_t i = 1; i < REQUEST_HEADERS_MAX; ++i)
        enoughHeaders += "X: y\r\n";
    // One header above the limit, built before enoughHeaders gets its closing blank line.
    const std::string manyHeaders = enoughHeaders + "X: y\r\n\r\n";
    enoughHeaders += "\r\n";
    // A head with no blank line yet is NEED_MORE only while it could still become valid: "GET /
    // HT" can, but a byte beyond ASCII in the target, or too much text, is refused without waiting
    // for the end.
    const struct {
        std::string head;
        GateVerdict verdict;
    } cases[] = {
        { "GET / HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::PASS },
        { "HEAD /metrics HTTP/1.0\r\n\r\n", GateVerdict::PASS },
        { "GET /api/stations/a%20b/samples?since=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", GateVerdict::PASS },
        { "", GateVerdict::NEED_MORE },
        { "GET / HTTP/1.1\r\nHost:", GateVerdict::NEED_MORE },
        { "POST /api/stations HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::NOT_ALLOWED },
        { "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::NOT_ALLOWED },
        { "GET / HTTP/1.1\r\n\r\n", GateVerdict::BAD_REQUEST },  // no Host
        { "GET / HTTP/2.0\r\nHost: x\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET / HTTP/1.1\r\nHost x\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET / HTTP/1.1\r\nHost: x\r\nX: a\x01\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", GateVerdict::BAD_REQUEST },
        { "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET / HTTP/1.1\nHost: x\n\n", GateVerdict::BAD_REQUEST },
        { "GET / HT", GateVerdict::NEED_MORE },
        { std::string("\x16\x03\x01\x00", 4), GateVerdict::BAD_REQUEST },  // TLS, not HTTP
        { "GET /\xC3\xA9", GateVerdict::BAD_REQUEST },
        { "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", GateVerdict::BAD_REQUEST },
        { "GET / HTTP/1.1\r\nHost: x\r\nX: " + big, GateVerdict::BAD_REQUEST },
        { enoughHeaders, GateVerdict::PASS },
        { manyHeaders, GateVerdict::BAD_REQUEST },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckRequestHead(c.head), c.verdict) << c.head.substr(0, 80);
}

}  // namespace
}  // namespace qzhost
