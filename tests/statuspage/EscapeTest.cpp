/*
 * Checks the text conversions of the status page and the parsing of its listen address. One table
 * runs the same input through the HTML, URL and metric label escapes, because each target has its
 * own special characters. The address tests cover the accepted forms, the loopback decision and
 * the refusals, which must come with an error text.
 */
#include "statuspage/Escape.h"

#include <gtest/gtest.h>

#include "statuspage/HttpAddress.h"

namespace qzhost {
namespace {

struct Case {
    std::string in, html, url, label;
};

TEST(EscapeTest, EachLanguageGetsItsOwnEscapes)
{
    // HTML and labels replace each byte that is not valid UTF-8 with U+FFFD, so FF and a lone C3
    // give two of them; the URL form keeps the raw bytes as %FF%C3. The bell is replaced in HTML
    // only. A space becomes %20, not a plus sign.
    const Case cases[] = {
        { "North", "North", "North", "North" },
        { "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
          "%3Cscript%3Ealert%281%29%3C%2Fscript%3E", "<script>alert(1)</script>" },
        { "a\"b'c&d", "a&quot;b&#39;c&amp;d", "a%22b%27c%26d", "a\\\"b'c&d" },
        { "back\\slash\nline", "back\\slash\nline", "back%5Cslash%0Aline", "back\\\\slash\\nline" },
        { "bell\x07", "bell\xEF\xBF\xBD", "bell%07", "bell\x07" },
        { "caf\xC3\xA9 ~.-_ ", "caf\xC3\xA9 ~.-_ ", "caf%C3%A9%20~.-_%20", "caf\xC3\xA9 ~.-_ " },
        { "bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad%FF%C3", "bad\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlEscape(c.in), c.html) << c.in;
        EXPECT_EQ(UrlEncode(c.in), c.url) << c.in;
        EXPECT_EQ(MetricLabel(c.in), c.label) << c.in;
    }
}

TEST(HttpAddressTest, FormsAndLoopback)
{
    struct Good {
        const char* text;
        const char* host;
        int port;
        bool loopback;
    };
    // A bare port means 127.0.0.1. Brackets around an IPv6 host are dropped from the stored host,
    // and the wildcard addresses do not count as loopback.
    for (const Good& g : { Good{ "8080", "127.0.0.1", 8080, true }, Good{ "0", "127.0.0.1", 0, true },
                           Good{ "0.0.0.0:80", "0.0.0.0", 80, false }, Good{ "127.1.2.3:1", "127.1.2.3", 1, true },
                           Good{ "[::1]:9000", "::1", 9000, true }, Good{ "[::]:9000", "::", 9000, false },
                           Good{ "localhost:65535", "localhost", 65535, true },
                           Good{ "192.0.2.7:8080", "192.0.2.7", 8080, false } }) {
        HttpAddress a;
        std::string error;
        ASSERT_TRUE(ParseHttpAddress(g.text, a, error)) << g.text << ": " << error;
        EXPECT_EQ(a.host, g.host);
        EXPECT_EQ(a.port, g.port);
        EXPECT_EQ(IsLoopback(a.host), g.loopback) << g.text;
    }
    // IPv6 needs its brackets when a port follows, since the last colon of ::1:80 would be
    // ambiguous. Host names other than localhost are refused here.
    for (const char* bad : { "", "http", "65536", "-1", "1.2.3.4:", ":80", "::1:80", "[::1]80", "host.example:80",
                             "1.2.3.4:80x", "999.1.1.1:80" }) {
        HttpAddress a;
        std::string error;
        EXPECT_FALSE(ParseHttpAddress(bad, a, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
}  // namespace qzhost
