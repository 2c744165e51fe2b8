// Broker URLs, topic levels and the sample payload: what goes on the wire
// and how it reads back.
#include <gtest/gtest.h>

#include "mqtt/BrokerUrl.h"
#include "mqtt/Payload.h"
#include "mqtt/Topic.h"

namespace {

using namespace qzmqtt;

TEST(BrokerUrlTest, ReadsTheFormsOfAUrl)
{
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        int port;
        const char* user;
        const char* prefix;
    };
    const Case cases[] = {
        { "mqtt://broker.example/wx", false, "broker.example", MQTT_PORT, "", "wx" },
        { "mqtts://broker:9000/net/wx/", true, "broker", 9000, "", "net/wx" },
        { "mqtts://site7@10.0.0.2/wx", true, "10.0.0.2", MQTTS_PORT, "site7", "wx" },
        { "mqtt://[::1]:1884/wx", false, "::1", 1884, "", "wx" },
    };
    for (const Case& c : cases) {
        BrokerUrl url;
        std::string error;
        // A failed parse ends the test here, as the fields of url would say nothing about the text
        // and only add five more failures.
        ASSERT_TRUE(ParseBrokerUrl(c.text, url, error)) << c.text << ": " << error;
        EXPECT_EQ(url.tls, c.tls) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.user, c.user) << c.text;
        EXPECT_EQ(url.prefix, c.prefix) << c.text;
    }
    BrokerUrl v6;
    std::string error;
    ASSERT_TRUE(ParseBrokerUrl("mqtt://[::1]:1884/wx", v6, error));
    // The parser takes the brackets off, so host is "::1". BrokerName has to put them back, or the
    // port 1884 would read as one more group of the IPv6 address. The prefix is not part of the
    // name.
    EXPECT_EQ(BrokerName(v6), "mqtt://[::1]:1884");
}

TEST(BrokerUrlTest, RefusesWithTheReason)
{
    // The second half is a part of the error, not the whole of it. "#" is an MQTT wildcard and "$"
    // opens the broker's own topics, so neither can be in a prefix to publish under. Ports 0 and
    // 70000 are out of range, and "1x" must not be read as 1.
    const std::pair<const char*, const char*> cases[] = {
        { "http://h/wx", "mqtt:// or mqtts://" },
        { "mqtt://h", "topic prefix" },
        { "mqtt://h/", "topic prefix" },
        { "mqtt://h/wx/#", "topic prefix" },
        { "mqtt://h/$SYS", "topic prefix" },
        { "mqtt://h:0/wx", "port" },
        { "mqtt://h:70000/wx", "port" },
        { "mqtt://h:1x/wx", "port" },
        { "mqtt://:1883/wx", "no host" },
        { "mqtts://user:secret@h/wx", "never taken from the command line" },
        { "mqtt://@h/wx", "empty user" },
    };
    for (const auto& [text, reason] : cases) {
        BrokerUrl url;
        std::string error;
        EXPECT_FALSE(ParseBrokerUrl(text, url, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
        // Only the row with a password can fail here. The error may say which rule was broken but
        // must not repeat the password, since errors end up on screens and in logs.
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}

TEST(TopicTest, NamesBecomeOneLevelAndComeBack)
{
    // "/" would split a name into two levels and "+" and "#" would act as wildcards, so they are
    // written as % and two hex digits. "%" has to be escaped too, or a name such as "a%2Fb" would
    // come back as "a/b". "$" matters only at the start of a topic level here: "$SYS" changes,
    // "pay$" does not. Printable UTF-8 passes as it is, while control characters and stray bytes
    // are escaped byte by byte.
    const std::pair<std::string, std::string> cases[] = {
        { "North", "North" },
        { "a/b", "a%2Fb" },
        { "+", "%2B" },
        { "#", "%23" },
        { "100%", "100%25" },
        { "$SYS", "%24SYS" },
        { "pay$", "pay$" },
        { "Zürich Süd", "Zürich Süd" },
        { std::string("a\0b", 3), "a%00b" },
        { "tab\there", "tab%09here" },
        { "\x7f", "%7F" },
        { "\xc2\x85", "%C2%85" },        // a C1 control
        { "\xef\xbf\xbf", "%EF%BF%BF" },  // a non-character
        { "bad\xff", "bad%FF" },          // not UTF-8
        { "\xe6\x9d\xb1\xe4\xba\xac", "\xe6\x9d\xb1\xe4\xba\xac" },
    };
    for (const auto& [name, level] : cases) {
        EXPECT_EQ(EscapeLevel(name), level);
        // The two functions must undo each other, as a receiver has to get back the very name the
        // sender escaped. UnescapeLevel gives an optional, and an empty one is unequal to any
        // name.
        EXPECT_EQ(UnescapeLevel(level), name) << level;
    }
    // However the name is spelled, it fills one level between the prefix and "sample". The single
    // "+" of SampleFilter stands for exactly one level, so it would miss a topic with an unescaped
    // "a/b" in it.
    EXPECT_EQ(SampleTopic("net/wx", "a/b"), "net/wx/a%2Fb/sample");
    EXPECT_EQ(StationStatusTopic("wx", "#1"), "wx/%231/status");
    EXPECT_EQ(HostStatusTopic("wx", "site+1"), "wx/hosts/site%2B1/status");
    EXPECT_EQ(SampleFilter("wx"), "wx/+/sample");
    EXPECT_EQ(HostStatusFilter("wx"), "wx/hosts/+/status");
    // EscapeLevel cannot have made any of these: a bare separator or wildcard, an escape cut
    // short, and one whose digits are not hexadecimal.
    for (const char* broken : { "a/b", "%2", "%G0", "x+", "#" })
        EXPECT_FALSE(UnescapeLevel(broken).has_value()) << broken;
}

TEST(PayloadTest, SampleRoundTripsWithItsHost)
{
    Sample sample;
    // This name needs JSON escapes for the quotes and the backslash, holds the characters that are
    // special in topics, and has a letter outside ASCII.
    sample.station = "Ålesund \"Nord\"/+#\\1";
    // 1238630400 is 2048 weeks of 604800 seconds, so the time splits into week 2048 and 3.25
    // seconds. The parser has to join the two again.
    sample.gpsSeconds = 1238630400.0 + 3.25;  // a week boundary and a bit
    sample.temperature = -3.1;
    sample.humidity = 87.25;
    const std::string text = SamplePayload(sample, "site-7", nullptr);
    EXPECT_EQ(text.back(), '}');
    // The closing brace is part of the search, so host must be the last key of the object.
    EXPECT_NE(text.find(",\"host\":\"site-7\"}"), std::string::npos) << text;
    // The pressure was never set. It is written as null and must come back as INVALID_VALUE, not
    // as zero.
    EXPECT_NE(text.find("\"pressure_hpa\":null"), std::string::npos) << text;

    ReceivedSample received;
    std::string error;
    ASSERT_TRUE(ParseSamplePayload(text, received, error)) << error;
    EXPECT_EQ(received.host, "site-7");
    EXPECT_EQ(received.sample.station, sample.station);
    EXPECT_DOUBLE_EQ(received.sample.gpsSeconds, sample.gpsSeconds);
    // Compared exactly: the digits written for -3.1 must be enough to give the same value again.
    EXPECT_EQ(received.sample.temperature, -3.1);
    EXPECT_EQ(received.sample.humidity, 87.25);
    EXPECT_EQ(received.sample.pressure, INVALID_VALUE);
    // The JSON Lines sink's line, without its line feed, reads the same way.
    std::string line = qzhost::JsonLine(sample, nullptr);
    line.pop_back();
    ASSERT_TRUE(ParseSamplePayload(line, received, error)) << error;
    EXPECT_EQ(received.sample.station, sample.station);
}

TEST(PayloadTest, EscapesReadBack)
{
    ReceivedSample received;
    std::string error;
    ASSERT_TRUE(ParseSamplePayload(R"({"station":"\u00c5\ud83c\udf27\/x\n","gps_week":2000,"gps_seconds":1.5,)"
                                   R"("temperature_c":1e1,"humidity_percent":null})",
                                   received, error))
        << error;
    EXPECT_EQ(received.sample.station, "\xc3\x85\xf0\x9f\x8c\xa7/x\n");
    EXPECT_EQ(received.sample.temperature, 10.0);
    EXPECT_EQ(received.sample.humidity, INVALID_VALUE);
}

TEST(PayloadTest, RefusesWhatIsNoSample)
{
    // Seconds of the week stop short of 604800, which already belongs to the next week. 1e999 is
    // well-formed JSON but too large for a double, so it is refused rather than read as infinity.
    // A null week is refused, although a null measurement is allowed.
    const std::pair<const char*, const char*> cases[] = {
        { "", "not a flat JSON object" },
        { "[1]", "not a flat JSON object" },
        { R"({"station":"A","gps_week":1,"gps_seconds":2} x)", "not a flat JSON object" },
        { R"({"station":"A" "gps_week":1})", "not a flat JSON object" },
        { R"({"gps_week":1,"gps_seconds":2})", "no station" },
        { R"({"station":"","gps_week":1,"gps_seconds":2})", "no station" },
        { R"({"station":"A","gps_seconds":2})", "GPS week" },
        { R"({"station":"A","gps_week":null,"gps_seconds":2})", "GPS week" },
        { R"({"station":"A","gps_week":1.5,"gps_seconds":2})", "GPS week" },
        { R"({"station":"A","gps_week":1,"gps_seconds":604800})", "GPS week" },
        { R"({"station":"A","gps_week":1,"gps_seconds":"two"})", "GPS week" },
        { R"({"station":"A","gps_week":1,"gps_seconds":2,"temperature_c":"warm"})", "neither a number" },
        { R"({"station":"A","gps_week":1,"gps_seconds":2,"temperature_c":1e999})", "neither a number" },
    };
    for (const auto& [text, reason] : cases) {
        ReceivedSample received;
        std::string error;
        EXPECT_FALSE(ParseSamplePayload(text, received, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    }
}

TEST(PayloadTest, HostStatus)
{
    // The quote in the host name has to be escaped, or it would end the JSON string early.
    EXPECT_EQ(HostStatusPayload("a\"b", HOST_LOST), R"({"host":"a\"b","state":"lost"})");
    EXPECT_EQ(HostStateOf(HostStatusPayload("h", HOST_ONLINE)), "online");
    EXPECT_EQ(HostStateOf("garbage"), "");
}

}  // namespace
