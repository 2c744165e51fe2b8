// The command line: where each option's value lands, the one-line reasons
// for what it refuses, and help for every command.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qzhost/CommandLine.h"

namespace {

using qzhost::Command;
using qzhost::CommandLine;
using qzhost::ParseCommandLine;
using Words = std::vector<std::string>;

// For messages only: words are joined by single spaces without quoting, so "North Mast" looks like
// two words. {"run", "--csv"} gives "qzhost run --csv".
std::string Joined(const Words& words)
{
    std::string out = "qzhost";
    for (const std::string& word : words)
        out += " " + word;
    return out;
}

struct Refused {
    // The arguments alone, without the program's name, which is how ParseCommandLine takes them.
    Words words;
    const char* reasonPart;  // the reason names the fault
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refused. Without it a failing case would be shown as raw bytes.
void PrintTo(const Refused& refused, std::ostream* out) { *out << Joined(refused.words); }

// Has no state of its own; it ties the parameter type to TEST_P.
class UsageErrorTest : public testing::TestWithParam<Refused> {};

TEST_P(UsageErrorTest, RefusedWithOneLineReason)
{
    // Two things hold for every refusal, whatever its cause: the result is not ok, and the reason
    // has no line feed, so it can be printed as a single line. Only a part of the reason is
    // compared, which leaves the rest of its wording free.
    const qzhost::ParseResult result = ParseCommandLine(GetParam().words);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(GetParam().reasonPart), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
}

// "-v" after an option counts as an option, but "-3" counts as a value and so reaches the range
// check, which admits 1 to 86400. The position 123456789012.5 would need 17 characters with its
// four decimals, and the field has 14. The test names are built from the index because GoogleTest
// does not allow spaces or dashes in them. A row put in the middle therefore renames all rows
// after it.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageErrorTest,
    testing::Values(
        Refused{ {}, "no command given" }, Refused{ { "fly" }, "unknown command \"fly\"" },
        Refused{ { "run", "--bogus" }, "not expected: --bogus" }, Refused{ { "run", "--csv" }, "--csv" },
        Refused{ { "run", "--csv=" }, "--csv" },
        // An option never swallows the next option as its value.
        Refused{ { "run", "--csv", "--quiet" }, "--csv: needs a value, and \"--quiet\" is an option" },
        Refused{ { "run", "--csv", "--settings", "F" }, "--csv: needs a value" },
        Refused{ { "run", "--log-file", "-v" }, "--log-file: needs a value" },
        Refused{ { "run", "--http", "--quiet" }, "--http: needs a value" },
        Refused{ { "run", "--http", "host.example:80" }, "--http: \"host.example\" is not an IP address" },
        Refused{ { "run", "--http", "70000" }, "--http: \"70000\" has no port from 0 to 65535" },
        Refused{ { "run", "--rinex-version", "4" }, "--rinex-version: 4 not in {2,3}" },
        Refused{ { "run", "--quiet=maybe" }, "--quiet" },
        Refused{ { "run", "extra" }, "not expected: extra" },
        Refused{ { "run", "--station", "A", "B" }, "not expected: B" },
        Refused{ { "station" }, "subcommand is required" },
        Refused{ { "station", "move" }, "unknown subcommand \"move\"" },
        Refused{ { "station", "add", "North" }, "--probe is required" },
        Refused{ { "station", "add", "--probe", "sim:hmp243" }, "NAME is required" },
        Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--interval", "0" }, "not in range 1 to 86400" },
        Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--interval", "-3" }, "not in range 1 to 86400" },
        Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--interval", "86401" }, "1 to 86400" },
        Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--interval", "5s" }, "--interval" },
        Refused{ { "station", "add", "N", "--probe", "sim:hmp243", "--position", "1,2,3" }, "--position" },
        // Beyond what the RINEX F14.4 field holds.
        Refused{ { "station", "add", "N", "--probe", "x", "--position", "123456789012.5,0,0,0" }, "--position" },
        Refused{ { "station", "add", "N", "--probe", "x", "--position", "1e200,0,0,0" }, "--position" },
        Refused{ { "station", "add", "N", "--probe", "x", "--barometer-serial", "9600/7e1" },
                 "--barometer-serial requires --barometer" },
        Refused{ { "station", "remove" }, "NAME is required" },
        Refused{ { "settings", "get", "Key" }, "NAME is required" },
        Refused{ { "settings", "set", "K", "N", "V", "--type", "float" }, "float not in {string,int,bool}" },
        Refused{ { "settings", "set", "K", "N", "-x" }, "VALUE is required" },
        Refused{ { "settings", "import" }, "FILE is required" },
        Refused{ { "configure" }, "NAME is required" }, Refused{ { "help", "fly" }, "no command \"fly\"" },
        Refused{ { "run", "--mqtt" }, "--mqtt" },
        Refused{ { "run", "--mqtt-password", "secret" }, "--mqtt-password (see" },
        Refused{ { "run", "--client-id", "c" }, "--client-id (see" },
        Refused{ { "collect", "--mqtt", "mqtt://h/p" }, "an archive is needed" },
        Refused{ { "collect", "--csv", "a.csv", "--host-name", "h" }, "--host-name (see" }),
    [](const testing::TestParamInfo<Refused>& info) { return "case" + std::to_string(info.index); });

// One accepted command line and what it must have set.
struct Accepted {
    Words words;
    Command command;
    // Gets the parsed line only after the parse has succeeded, and looks at the fields this
    // command line is about.
    std::function<void(const CommandLine&)> check;
};

TEST(CommandLineTest, EveryOptionLandsInItsField)
{
    // Each row holds the words, the command they must select, and a function that checks the
    // fields. An option and its value may be two words or one joined by "=", and the first row
    // mixes both spellings.
    const std::vector<Accepted> cases = {
        { { "run", "--settings", "/tmp/s.db", "--module=/m.so", "--station", "A", "--station=B", "--csv", "o.csv",
            "--jsonl", "o.jsonl", "--rinex", "r", "--rinex-version", "2", "--log-file", "l.log", "--quiet",
            "--verbose", "--http", "0.0.0.0:8080" },
          Command::RUN,
          [](const CommandLine& l) {
              EXPECT_EQ(l.settingsFile, "/tmp/s.db");
              EXPECT_EQ(l.run.module, "/m.so");
              // An option given twice adds to the list, in the order of the command line; the
              // second does not replace the first.
              EXPECT_EQ(l.run.stations, (Words{ "A", "B" }));
              EXPECT_EQ(l.run.csv, "o.csv");
              EXPECT_EQ(l.run.jsonl, "o.jsonl");
              EXPECT_EQ(l.run.rinexDir, "r");
              EXPECT_EQ(l.run.rinexVersion, 2);
              EXPECT_EQ(l.run.logFile, "l.log");
              EXPECT_EQ(l.run.http, "0.0.0.0:8080");
              EXPECT_TRUE(l.run.quiet);
              EXPECT_TRUE(l.run.verbose);
          } },
        { { "run", "--http", "off" }, Command::RUN, [](const CommandLine& l) { EXPECT_EQ(l.run.http, "off"); } },
        { { "run", "--csv", "out.csv", "--quiet" }, Command::RUN,
          [](const CommandLine& l) {
              EXPECT_EQ(l.run.csv, "out.csv");
              EXPECT_TRUE(l.run.quiet);
              // Options that were not given keep their defaults: verbose stays off, and the RINEX
              // version is 3.
              EXPECT_FALSE(l.run.verbose);
              EXPECT_EQ(l.run.rinexVersion, 3);
              EXPECT_EQ(l.run.http, "");
          } },
        // A file whose name starts with a dash, written as a path.
        { { "run", "--csv", "./--quiet" }, Command::RUN, [](const CommandLine& l) { EXPECT_EQ(l.run.csv, "./--quiet"); } },
        { { "station", "add", "North Mast", "--probe", "/dev/ttyUSB0", "--serial", "9600/8n1", "--interval", "30",
            "--barometer", "tcp://h:4001", "--barometer-serial", "4800/7e1", "--marker", "NMST", "--position",
            "-4027893.8,307045.6,4919475.1,-12.5" },
          Command::STATION_ADD,
          [](const CommandLine& l) {
              // The shell has already split the words, so a name with a space in it comes as one
              // word and must stay whole.
              EXPECT_EQ(l.name, "North Mast");
              EXPECT_EQ(l.add.probe, "/dev/ttyUSB0");
              EXPECT_EQ(l.add.serial, "9600/8n1");
              EXPECT_EQ(l.add.interval, 30);
              EXPECT_EQ(l.add.barometer, "tcp://h:4001");
              EXPECT_EQ(l.add.barometerSerial, "4800/7e1");
              EXPECT_EQ(l.add.marker, "NMST");
              // position is an optional, and reading an empty one is undefined. A failed ASSERT
              // inside the lambda leaves only the lambda, so the loop goes on with the next case.
              ASSERT_TRUE(l.add.position.has_value());
              // The value begins with a dash and is still taken for --position and not for another
              // option. The four numbers are x, y, z and height, in that order.
              EXPECT_DOUBLE_EQ(l.add.position->x, -4027893.8);
              EXPECT_DOUBLE_EQ(l.add.position->height, -12.5);
          } },
        { { "station", "list", "--settings", "s.db" }, Command::STATION_LIST,
          [](const CommandLine& l) { EXPECT_EQ(l.settingsFile, "s.db"); } },
        { { "station", "remove", "North" }, Command::STATION_REMOVE, [](const CommandLine& l) { EXPECT_EQ(l.name, "North"); } },
        { { "settings", "get", "Stations\\Demo", "Interval" }, Command::SETTINGS_GET,
          [](const CommandLine& l) {
              // The doubled backslash is C++ spelling. The key holds a single one, and the parser
              // passes it on unchanged.
              EXPECT_EQ(l.settings.key, "Stations\\Demo");
              EXPECT_EQ(l.settings.name, "Interval");
          } },
        { { "settings", "set", "Stations\\Demo", "Interval", "1", "--type", "int" }, Command::SETTINGS_SET,
          [](const CommandLine& l) {
              EXPECT_EQ(l.settings.value, "1");
              // The value stays text, "1", even with --type int. The type is stored next to it.
              EXPECT_EQ(l.settings.type, qzhost::ValueKind::INT);
          } },
        // A negative number is a value, with or without "--".
        { { "settings", "set", "K", "N", "-3" }, Command::SETTINGS_SET,
          [](const CommandLine& l) {
              // "-3" is taken as it is, while "-x" in the same place is refused as an option and
              // gets through only after "--".
              EXPECT_EQ(l.settings.value, "-3");
              // No type was given, and that stays visible: the optional is empty and does not hold
              // a default kind.
              EXPECT_FALSE(l.settings.type.has_value());
          } },
        { { "settings", "set", "K", "N", "--", "-x" }, Command::SETTINGS_SET,
          [](const CommandLine& l) { EXPECT_EQ(l.settings.value, "-x"); } },
        { { "settings", "list" }, Command::SETTINGS_LIST, [](const CommandLine& l) { EXPECT_EQ(l.settings.key, ""); } },
        { { "settings", "delete", "A\\B", "N" }, Command::SETTINGS_DELETE,
          [](const CommandLine& l) { EXPECT_EQ(l.settings.name, "N"); } },
        { { "settings", "export", "A", "--output", "dump.txt" }, Command::SETTINGS_EXPORT,
          [](const CommandLine& l) {
              EXPECT_EQ(l.settings.key, "A");
              // export takes its file from --output, import takes it as a plain argument, and both
              // land in the same field.
              EXPECT_EQ(l.settings.file, "dump.txt");
          } },
        { { "settings", "import", "-" }, Command::SETTINGS_IMPORT, [](const CommandLine& l) { EXPECT_EQ(l.settings.file, "-"); } },
        { { "configure", "North" }, Command::CONFIGURE, [](const CommandLine& l) { EXPECT_EQ(l.name, "North"); } },
        { { "--version" }, Command::VERSION, [](const CommandLine&) {} },
        { { "run", "--mqtt", "mqtts://u@h:8883/wx", "--mqtt-ca", "ca.crt", "--mqtt-cert", "c.crt", "--mqtt-key",
            "c.key", "--mqtt-password-file", "pw", "--host-name", "site1" },
          Command::RUN,
          [](const CommandLine& l) {
              // The URL is kept as one piece of text. Its user, host, port and prefix are not
              // taken apart at this stage.
              EXPECT_EQ(l.run.mqtt.url, "mqtts://u@h:8883/wx");
              EXPECT_EQ(l.run.mqtt.caFile, "ca.crt");
              EXPECT_EQ(l.run.mqtt.certFile, "c.crt");
              EXPECT_EQ(l.run.mqtt.keyFile, "c.key");
              EXPECT_EQ(l.run.mqtt.passwordFile, "pw");
              EXPECT_EQ(l.run.mqtt.hostName, "site1");
          } },
        { { "collect", "--mqtt", "mqtt://h/wx", "--csv", "a.csv", "--jsonl", "a.jsonl", "--rinex", "r",
            "--rinex-version", "2", "--client-id", "archive", "--log-file", "l", "--mqtt-ca", "ca" },
          Command::COLLECT,
          [](const CommandLine& l) {
              // collect has no structure of its own: its options go into the same run fields that
              // the run command fills. clientId is for collect alone, as run refuses --client-id.
              EXPECT_EQ(l.run.mqtt.url, "mqtt://h/wx");
              EXPECT_EQ(l.run.mqtt.clientId, "archive");
              EXPECT_EQ(l.run.mqtt.caFile, "ca");
              EXPECT_EQ(l.run.csv, "a.csv");
              EXPECT_EQ(l.run.jsonl, "a.jsonl");
              EXPECT_EQ(l.run.rinexDir, "r");
              EXPECT_EQ(l.run.rinexVersion, 2);
              EXPECT_EQ(l.run.logFile, "l");
          } },
    };
    for (const Accepted& c : cases) {
        // The checks sit in lambdas that do not know which words they belong to. The trace adds
        // the command line to every failure reported in this turn of the loop.
        SCOPED_TRACE(Joined(c.words));
        const auto result = ParseCommandLine(c.words);
        // A refused line has no fields worth checking. The ASSERT ends the whole test, so the rows
        // after the first refusal are not tried.
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.line.command, c.command);
        c.check(result.line);
    }
}

TEST(CommandLineTest, HelpIsOfferedEverywhere)
{
    // The topic is made of the command's words joined by a space, without its options: "run --csv
    // x -h" asks for help on "run". A help option also wins over missing arguments, as in "station
    // add -h", where neither NAME nor --probe is given.
    const std::vector<std::pair<Words, std::string>> cases = {
        { { "--help" }, "" },
        { { "help" }, "" },
        { { "help", "station", "add" }, "station add" },
        { { "help", "--help" }, "help" },
        { { "run", "--help" }, "run" },
        { { "run", "--csv", "x", "-h" }, "run" },
        { { "station", "--help" }, "station" },
        { { "station", "add", "-h" }, "station add" },
        { { "settings", "export", "--help" }, "settings export" },
        { { "collect", "--help" }, "collect" },
    };
    for (const auto& [words, topic] : cases) {
        const auto result = ParseCommandLine(words);
        // Asking for help is a success with its own command, not an error, even where the rest of
        // the line is incomplete.
        ASSERT_TRUE(result.ok) << Joined(words) << ": " << result.error;
        EXPECT_EQ(result.line.command, Command::HELP);
        EXPECT_EQ(result.line.helpTopic, topic);
    }
    // Every command's help starts with its usage and names each option.
    for (const std::string& topic : qzhost::HelpTopics()) {
        const std::string text = qzhost::HelpText(topic);
        // The general help has no topic, and then no space may follow "qzhost" in the expected
        // text.
        const std::string usage = "usage: qzhost" + (topic.empty() ? "" : " " + topic);
        // rfind with position 0 can match only at the very start, so this tests how the text
        // begins.
        EXPECT_EQ(text.rfind(usage, 0), 0u) << text;
    }
    const std::string run = qzhost::HelpText("run");
    // The options are searched for with their placeholders, so help must also show what kind of
    // value each one takes. "2|3" are the two RINEX versions the parser accepts.
    for (const char* option : { "--settings FILE", "--module PATH", "--station NAME", "--csv FILE", "--jsonl FILE",
                                "--rinex DIR", "--rinex-version 2|3", "--log-file FILE", "--http [ADDRESS:]PORT", "--quiet",
                                "--verbose", "--mqtt URL", "--mqtt-password-file FILE", "--host-name NAME" })
        EXPECT_NE(run.find(option), std::string::npos) << option;
    EXPECT_EQ(qzhost::HelpText("fly"), "");
    // Only the beginning is fixed, so a new version number does not touch this test.
    EXPECT_EQ(qzhost::VersionText().rfind("qzhost ", 0), 0u);
}

// The page is put together for all of HelpTopics(), so a command that is listed there but has no
// section in the page fails here.
TEST(CommandLineTest, ManPageHoldsEveryHelpText)
{
    const std::string page = qzhost::ManPage();
    // .TH is the title line of a man page, with the name and the section, and has to come first.
    EXPECT_EQ(page.rfind(".TH QZHOST 1", 0), 0u);
    for (const std::string& topic : qzhost::HelpTopics()) {
        if (!topic.empty()) {
            // .SS starts a subsection. The line feed belongs to the search: without it "station"
            // would be found in the heading of "station add" even if its own section was missing.
            EXPECT_NE(page.find(".SS qzhost " + topic + "\n"), std::string::npos) << topic;
        }
    }
    // Dashes and backslashes are escaped for roff.
    EXPECT_NE(page.find("\\-\\-rinex\\-version"), std::string::npos);
    // In roff a single backslash starts an escape, and \e is the one that prints a backslash. The
    // C++ string holds "Stations\eNAME".
    EXPECT_NE(page.find("Stations\\eNAME"), std::string::npos);
}

// The whole text has to be the number. A reader that stops at the first odd character would take
// "1.5" as 1 and "0x10" as 0.
TEST(CommandLineTest, NumbersAndFlagsReadStrictly)
{
    int n = 0;
    EXPECT_TRUE(qzhost::ParseInt("-12", n));
    EXPECT_EQ(n, -12);
    // A space on either side is refused, and 99999999999 is refused because it does not fit in an
    // int of 32 bits.
    for (const char* bad : { "", " 1", "1 ", "1.5", "0x10", "99999999999" })
        EXPECT_FALSE(qzhost::ParseInt(bad, n)) << bad;

    bool b = false;
    // The capital letter does not matter.
    EXPECT_TRUE(qzhost::ParseBool("Yes", b));
    EXPECT_TRUE(b);
    // b is true from the call before, so the false that follows must have been written by this
    // one.
    EXPECT_TRUE(qzhost::ParseBool("0", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(qzhost::ParseBool("maybe", b));

    qzhost::Position p;
    EXPECT_TRUE(qzhost::ParsePosition("-1.5,2,3e3,0", p));
    // An exponent is allowed: 3e3 is 3000.
    EXPECT_DOUBLE_EQ(p.z, 3000.0);
    // The largest size allowed. With its sign and four decimals, -99999999.9999 has exactly 14
    // characters, which is what the RINEX field holds. 100000000 is refused below: with a minus
    // sign it would need 15, and the limit is the same for both signs.
    EXPECT_TRUE(qzhost::ParsePosition("-99999999.9999,99999999.9999,0,0", p));
    // Too many numbers, an empty one, words, infinity and a space at the end are refused as well
    // as values that are too large.
    for (const char* bad : { "1,2,3,4,5", "1,,3,4", "a,b,c,d", "1,2,3,inf", "1,2,3,4 ", "100000000,0,0,0",
                             "0,0,0,-1e200" })
        EXPECT_FALSE(qzhost::ParsePosition(bad, p)) << bad;
    // Four decimals for every number, in the order ParsePosition reads them, so the text can be
    // read back.
    EXPECT_EQ(qzhost::FormatPosition({ -1.5, 2, 3, 4 }), "-1.5000,2.0000,3.0000,4.0000");
}

}  // namespace
