// The command line: what each command takes, and the one-line reasons for
// what it refuses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/qzhost/CommandLine.h"

namespace {

using qzhost::Command;
using qzhost::ParseCommandLine;
using Words = std::vector<std::string>;

struct Refused {
    Words words;
    const char* reasonPart;  // the reason names the fault
};

void PrintTo(const Refused& refused, std::ostream* out)
{
    *out << "qzhost";
    for (const std::string& word : refused.words)
        *out << " " << word;
}

class UsageErrorTest : public testing::TestWithParam<Refused> {};

TEST_P(UsageErrorTest, RefusedWithOneLineReason)
{
    const qzhost::ParseResult result = ParseCommandLine(GetParam().words);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(GetParam().reasonPart), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageErrorTest,
    testing::Values(Refused{ {}, "no command" }, Refused{ { "fly" }, "unknown command \"fly\"" },
                    Refused{ { "run", "--bogus" }, "unknown option --bogus" },
                    Refused{ { "run", "--csv" }, "--csv needs a value" },
                    Refused{ { "run", "--csv=" }, "--csv needs a value" },
                    Refused{ { "run", "--rinex-version", "4" }, "2 or 3" },
                    Refused{ { "run", "--quiet=yes" }, "takes no value" },
                    Refused{ { "run", "extra" }, "unexpected argument \"extra\"" },
                    Refused{ { "station" }, "subcommand is needed" },
                    Refused{ { "station", "move" }, "unknown subcommand \"move\"" },
                    Refused{ { "station", "add", "North" }, "--probe DEVICE is required" },
                    Refused{ { "station", "add", "--probe", "sim:hmp243" }, "too few arguments" },
                    Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--interval", "0" }, "--interval" },
                    Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--interval", "5s" }, "--interval" },
                    Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--position", "1,2,3" }, "--position" },
                    Refused{ { "station", "add", "N", "--probe", "x", "--barometer-serial", "9600/7e1" },
                             "needs --barometer" },
                    Refused{ { "station", "remove" }, "too few arguments" },
                    Refused{ { "settings", "get", "Key" }, "too few arguments" },
                    Refused{ { "settings", "set", "K", "N", "V", "--type", "float" }, "string, int or bool" },
                    Refused{ { "settings", "import" }, "too few arguments" },
                    Refused{ { "help", "fly" }, "no command \"fly\"" },
                    Refused{ { "run", "--mqtt" }, "--mqtt needs a value" },
                    Refused{ { "run", "--mqtt-password", "secret" }, "unknown option --mqtt-password" },
                    Refused{ { "run", "--client-id", "c" }, "unknown option --client-id" },
                    Refused{ { "collect", "--mqtt", "mqtt://h/p" }, "an archive is needed" },
                    Refused{ { "collect", "--csv", "a.csv", "--host-name", "h" }, "unknown option --host-name" }),
    [](const testing::TestParamInfo<Refused>& info) { return "case" + std::to_string(info.index); });

TEST(CommandLineTest, HelpIsOfferedEverywhere)
{
    const std::vector<std::pair<Words, std::string>> cases = {
        { { "--help" }, "" },
        { { "help" }, "" },
        { { "help", "station", "add" }, "station add" },
        { { "run", "--help" }, "run" },
        { { "station", "--help" }, "station" },
        { { "station", "add", "-h" }, "station add" },
        { { "settings", "export", "--help" }, "settings export" },
        { { "collect", "--help" }, "collect" },
    };
    for (const auto& [words, topic] : cases) {
        const auto result = ParseCommandLine(words);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.line.command, Command::HELP);
        EXPECT_EQ(result.line.helpTopic, topic);
        EXPECT_FALSE(qzhost::HelpText(topic).empty()) << topic;
    }
}

TEST(CommandLineTest, RunTakesEveryOption)
{
    const auto result = ParseCommandLine({ "run", "--settings", "/tmp/s.db", "--module=/m.so", "--station", "A",
                                           "--station=B", "--csv", "o.csv", "--jsonl", "o.jsonl", "--rinex", "r",
                                           "--rinex-version", "2", "--log-file", "l.log", "--quiet", "--verbose" });
    ASSERT_TRUE(result.ok) << result.error;
    const auto& line = result.line;
    EXPECT_EQ(line.command, Command::RUN);
    EXPECT_EQ(line.settingsFile, "/tmp/s.db");
    EXPECT_EQ(line.run.module, "/m.so");
    EXPECT_EQ(line.run.stations, (Words{ "A", "B" }));
    EXPECT_EQ(line.run.csv, "o.csv");
    EXPECT_EQ(line.run.jsonl, "o.jsonl");
    EXPECT_EQ(line.run.rinexDir, "r");
    EXPECT_EQ(line.run.rinexVersion, 2);
    EXPECT_EQ(line.run.logFile, "l.log");
    EXPECT_TRUE(line.run.quiet);
    EXPECT_TRUE(line.run.verbose);
}

TEST(CommandLineTest, NetworkOptionsOfRunAndCollect)
{
    auto result = ParseCommandLine({ "run", "--mqtt", "mqtts://u@h:8883/wx", "--mqtt-ca", "ca.crt", "--mqtt-cert",
                                     "c.crt", "--mqtt-key", "c.key", "--mqtt-password-file", "pw", "--host-name",
                                     "site1" });
    ASSERT_TRUE(result.ok) << result.error;
    const qzhost::MqttOptions& mqtt = result.line.run.mqtt;
    EXPECT_EQ(mqtt.url, "mqtts://u@h:8883/wx");
    EXPECT_EQ(mqtt.caFile, "ca.crt");
    EXPECT_EQ(mqtt.certFile, "c.crt");
    EXPECT_EQ(mqtt.keyFile, "c.key");
    EXPECT_EQ(mqtt.passwordFile, "pw");
    EXPECT_EQ(mqtt.hostName, "site1");

    result = ParseCommandLine({ "collect", "--mqtt", "mqtt://h/wx", "--csv", "a.csv", "--jsonl", "a.jsonl",
                                "--rinex", "r", "--rinex-version", "2", "--client-id", "archive", "--log-file", "l" });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.line.command, Command::COLLECT);
    EXPECT_EQ(result.line.run.mqtt.url, "mqtt://h/wx");
    EXPECT_EQ(result.line.run.mqtt.clientId, "archive");
    EXPECT_EQ(result.line.run.csv, "a.csv");
    EXPECT_EQ(result.line.run.jsonl, "a.jsonl");
    EXPECT_EQ(result.line.run.rinexDir, "r");
    EXPECT_EQ(result.line.run.rinexVersion, 2);
    EXPECT_EQ(result.line.run.logFile, "l");
}

TEST(CommandLineTest, StationAddKeepsWhatWasGiven)
{
    const auto result = ParseCommandLine({ "station", "add", "North Mast", "--probe", "/dev/ttyUSB0", "--serial",
                                           "9600/8n1", "--interval", "30", "--barometer", "tcp://h:4001",
                                           "--barometer-serial", "4800/7e1", "--marker", "NMST", "--position",
                                           "4027893.8,307045.6,4919475.1,342.5" });
    ASSERT_TRUE(result.ok) << result.error;
    const auto& add = result.line.add;
    EXPECT_EQ(result.line.name, "North Mast");
    EXPECT_EQ(add.probe, "/dev/ttyUSB0");
    EXPECT_EQ(add.serial, "9600/8n1");
    EXPECT_EQ(add.interval, 30);
    EXPECT_EQ(add.barometer, "tcp://h:4001");
    EXPECT_EQ(add.barometerSerial, "4800/7e1");
    EXPECT_EQ(add.marker, "NMST");
    ASSERT_TRUE(add.position.has_value());
    EXPECT_DOUBLE_EQ(add.position->x, 4027893.8);
    EXPECT_DOUBLE_EQ(add.position->height, 342.5);
}

TEST(CommandLineTest, SettingsWordsLandInPlace)
{
    auto result = ParseCommandLine({ "settings", "set", "Stations\\Demo", "Interval", "1", "--type", "int" });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.line.command, Command::SETTINGS_SET);
    EXPECT_EQ(result.line.settings.key, "Stations\\Demo");
    EXPECT_EQ(result.line.settings.name, "Interval");
    EXPECT_EQ(result.line.settings.value, "1");
    EXPECT_EQ(result.line.settings.type, qzhost::ValueKind::INT);

    // A value that starts with a dash gets through after "--".
    result = ParseCommandLine({ "settings", "set", "K", "N", "--", "-5" });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.line.settings.value, "-5");

    result = ParseCommandLine({ "settings", "import", "dump.txt" });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.line.settings.file, "dump.txt");

    result = ParseCommandLine({ "settings", "list" });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.line.settings.key, "");
}

TEST(CommandLineTest, NumbersAndFlagsReadStrictly)
{
    int n = 0;
    EXPECT_TRUE(qzhost::ParseInt("-12", n));
    EXPECT_EQ(n, -12);
    for (const char* bad : { "", " 1", "1 ", "1.5", "0x10", "99999999999" })
        EXPECT_FALSE(qzhost::ParseInt(bad, n)) << bad;

    bool b = false;
    EXPECT_TRUE(qzhost::ParseBool("Yes", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(qzhost::ParseBool("0", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(qzhost::ParseBool("maybe", b));

    qzhost::Position p;
    EXPECT_TRUE(qzhost::ParsePosition("-1.5,2,3e3,0", p));
    EXPECT_DOUBLE_EQ(p.z, 3000.0);
    for (const char* bad : { "1,2,3,4,5", "1,,3,4", "a,b,c,d", "1,2,3,inf", "1,2,3,4 " })
        EXPECT_FALSE(qzhost::ParsePosition(bad, p)) << bad;
}

}  // namespace
