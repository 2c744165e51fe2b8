// The qzhost program as an operator runs it: usage errors, the station and
// settings commands on a settings file of the test's own, and whole runs
// on the simulated default station.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

using qzhosttest::ChildProcess;
using qzhosttest::Finished;
using qzhosttest::ReadFile;
using qzhosttest::WaitUntil;
using Args = std::vector<std::string>;

// Each test gets an empty folder of its own, so no station or CSV line carries over from another
// test. Commands that end by themselves go through Run. A host that has to stay up is built as a
// ChildProcess with RunArgs, and the test then polls its CSV file and its error text.
class ProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the name has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/qzhost-test-XXXXXX";
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its folder.
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_settings = m_folder + "/settings.db";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Runs qzhost with the test's settings file.
    Finished Run(Args args)
    {
        // The option goes at the very end, so args must not contain a bare "--": after it these
        // two words would be read as values. CommandLineTable has such a row and places the option
        // itself.
        args.push_back("--settings");
        args.push_back(m_settings);
        return qzhosttest::RunToEnd(QZHOST_PATH, args, m_folder);
    }
    std::string Get(const std::string& key, const std::string& name)
    {
        // The output comes back as printed, with its line end, which is why expected values read
        // "7\n" and not "7". The check is an EXPECT because a fatal ASSERT cannot be used in a
        // function that returns a value.
        const Finished result = Run({ "settings", "get", key, name });
        EXPECT_EQ(result.status, 0) << key << " " << name << ": " << result.err;
        return result.out;
    }
    Args RunArgs(Args extra)
    {
        // The CSV path must stay the one CsvLines reads, or the waits on SampleLines would never
        // see a sample. Further options follow these.
        Args args = { "run", "--settings", m_settings, "--csv", m_folder + "/out.csv" };
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::vector<std::string> CsvLines() const
    {
        // The file is read afresh on each call, so a test can poll it while the host is still
        // writing. A last line that has no line end yet is returned too.
        std::istringstream text(ReadFile(m_folder + "/out.csv"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    size_t SampleLines(const std::string& station) const
    {
        size_t count = 0;
        // The commas on both sides make this a match on a whole field: "South" does not count a
        // station called "SouthEast". The header line is not counted for the station names used
        // here.
        for (const std::string& line : CsvLines())
            if (line.find("," + station + ",") != std::string::npos)
                ++count;
        return count;
    }

    std::string m_folder;
    // SetUp only names this file. It does not exist until a command of the test writes a setting.
    std::string m_settings;
};

void WriteText(const std::string& path, const std::string& text)
{
    // Binary mode keeps the bytes as given, which the byte-order mark test needs, and truncation
    // drops what an earlier call wrote. The stream closes on return, so the text is complete
    // before the next command reads it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

int Lines(const std::string& text)
{
    int count = 0;
    // Only line ends are counted: "a\nb" gives 1. A one-line message therefore has to end its line
    // to count as one.
    for (char c : text)
        count += c == '\n';
    return count;
}

// These command lines are refused for their form alone: nothing given, an unknown command or
// option, a missing probe, or a value outside what is allowed. Each must exit with 2 and explain
// itself in a single line.
TEST_F(ProgramTest, UsageErrorsExitTwoWithOneLine)
{
    const std::vector<Args> cases = {
        {},
        { "fly" },
        { "run", "--rinex-version", "4" },
        { "run", "--bogus" },
        { "station", "add", "North" },
        { "station", "add", "North", "--probe", "sim:hmp243", "--serial", "9600/7x1" },
        { "station", "add", "North", "--probe", "sim:hmp243", "--interval", "0" },
        { "station", "add", "A\\B", "--probe", "sim:hmp243" },
        { "station", "add", "North", "--probe", "/dev/ttyS0", "--barometer", "nowhere" },
        { "settings", "set", "K", "N", "ten", "--type", "int" },
    };
    for (const Args& args : cases) {
        // The program is started directly and not through Run, so that the first case really has
        // no arguments at all.
        const Finished result = qzhosttest::RunToEnd(QZHOST_PATH, args, m_folder);
        // The words are joined only for the failure message, which would otherwise not tell which
        // case of the loop went wrong.
        std::string words;
        for (const std::string& word : args)
            words += word + " ";
        EXPECT_EQ(result.status, 2) << words << result.err;
        EXPECT_EQ(Lines(result.err), 1) << words << result.err;
        // rfind with start position 0 can match only at the very beginning, so this tests for a
        // prefix. A message with "qzhost: " further in would give npos and fail.
        EXPECT_EQ(result.err.rfind("qzhost: ", 0), 0u) << words << result.err;
    }
    // None of them wrote a station.
    EXPECT_EQ(Run({ "station", "list" }).out, "");
}

// One command line through the real program: its exit status and a part of
// what it prints (empty: anything).
struct Case {
    Args args;
    int status;
    std::string outPart, errPart;
};

// The caller supplies how a row is run, so one table routine serves both programs. The program
// name selects no executable: it labels failures and switches on the one-line rule below.
void RunTable(const std::string& program, const std::vector<Case>& cases,
              const std::function<Finished(const Args&)>& run)
{
    for (const Case& c : cases) {
        std::string words = program;
        for (const std::string& word : c.args)
            words += " " + word;
        // The trace lasts until the end of this pass of the loop, so a failed check below is
        // reported with its full command line.
        SCOPED_TRACE(words);
        const Finished result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        // Searching for an empty string yields position 0 and never npos, which is how a row with
        // an empty part accepts any output.
        EXPECT_NE(result.out.find(c.outPart), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.errPart), std::string::npos) << result.err;
        // The single-line rule is held against qzhost only. Rows for instrument-sim are checked
        // for status and text alone.
        if (c.status == 2 && program == "qzhost") {
            EXPECT_EQ(Lines(result.err), 1) << result.err;
        }
    }
}

// The rows share one settings file and run from top to bottom, so their order matters. Station T
// gets site ID NRTH00DEU early on, and the last row is refused because Far asks for the same one.
// Likewise "Fars" is refused only because Far was added before it with FARS01DEU. A row moved or
// removed can change the result of later ones.
TEST_F(ProgramTest, CommandLineTable)
{
    const std::string csv = m_folder + "/out.csv";
    // Most rows look for a short part of the message, so wording around it may change freely.
    // Refused values sit just outside the limits where there are limits: 61 characters for a
    // marker of at most 60, 21 for a run-by text of at most 20, and 0 for an interval that starts
    // at 1.
    const std::vector<Case> cases = {
        { { "--version" }, 0, "qzhost 0.", "" },
        { { "--help" }, 0, "usage: qzhost [OPTIONS] SUBCOMMAND", "" },
        { { "help" }, 0, "usage: qzhost [OPTIONS] SUBCOMMAND", "" },
        { { "help", "--help" }, 0, "usage: qzhost help [OPTIONS] [COMMAND...]", "" },
        { { "help", "station", "set" }, 0, "usage: qzhost station set [OPTIONS] NAME", "" },
        { { "run", "--help" }, 0, "--rinex-version 2|3", "" },
        { { "status", "--help" }, 0, "--json", "" },
        { { "settings", "set", "--help" }, 0, "--type string|int|bool", "" },
        { { "fly" }, 2, "", "qzhost: unknown command \"fly\"" },
        { { "help", "fly" }, 2, "", "qzhost: help: no command \"fly\"" },
        { { "run", "--csv", "--quiet" }, 2, "", "run: --csv: needs a value, and \"--quiet\" is an option" },
        { { "run", "--csv", "--settings", "F" }, 2, "", "run: --csv: needs a value" },
        { { "run", "--rinex-version", "4" }, 2, "", "--rinex-version: 4 not in {2,3}" },
        // Every output path is checked at start, the same way.
        { { "run", "--csv", m_folder + "/no/such/out.csv" }, 1, "", "cannot write the CSV file" },
        { { "run", "--jsonl", m_folder + "/no/such/out.jsonl" }, 1, "", "cannot write the JSON Lines file" },
        { { "run", "--rinex", m_folder + "/no/such/rinex" }, 1, "", "cannot make the RINEX folder" },
        { { "status" }, 1, "", "qzhost: status: no host runs on " + m_settings },
        // Known values: the host's type, refused out of range with the range.
        { { "settings", "set", "Stations\\T", "Interval", "5" }, 0, "", "" },
        { { "settings", "list", "Stations\\T" }, 0, "Interval (int) = 5", "" },
        { { "settings", "set", "Stations\\T", "Interval", "0", "--type", "int" }, 2, "",
          "Interval in Stations\\T must be a whole number of seconds, 1 to 86400, not \"0\"" },
        { { "settings", "set", "Stations\\T", "Interval", "-3" }, 2, "", "1 to 86400, not \"-3\"" },
        { { "settings", "set", "Stations\\T", "Interval", "--", "-3" }, 2, "", "1 to 86400, not \"-3\"" },
        { { "settings", "set", "Stations\\T", "Interval", "5", "--type", "string" }, 2, "",
          "Interval in Stations\\T is a int value" },
        { { "settings", "set", "stations\\T", "add barometer", "maybe" }, 2, "", "true or false" },
        { { "settings", "set", "Stations\\T\\Probe", "Baud Rate", "4801" }, 2, "", "standard baud rate" },
        { { "settings", "set", "Stations\\T\\Probe", "Parity", "mark" }, 2, "", "none, even or odd" },
        { { "settings", "set", "Stations\\T\\Barometer Connections\\B", "Stop Bits", "3" }, 2, "", "1 or 2" },
        { { "settings", "set", "Stations\\T", "Marker Name", "N\xc3\xb6rd" }, 2, "", "printable ASCII" },
        { { "settings", "set", "Stations\\T", "Sensor Position", "1e200,0,0,0" }, 2, "", "+-99999999.9999" },
        { { "settings", "set", "Stations\\T", "Site ID", "NORTH" }, 2, "", "nine characters" },
        { { "settings", "set", "Stations\\T", "Site ID", "NRTH00DEU" }, 0, "", "" },
        // Unknown values are stored as given.
        { { "settings", "set", "Stations\\T", "Remark", "-3" }, 0, "", "" },
        { { "settings", "get", "Stations\\T", "Remark" }, 0, "-3", "" },
        { { "settings", "set", "Other", "Interval", "0" }, 0, "", "" },
        // Stations: RINEX texts are checked where they are given.
        { { "station", "add", "N\xc3\xb6rd", "--probe", "sim:hmp243" }, 2, "", "printable ASCII" },
        { { "station", "add", "Far", "--probe", "sim:hmp243", "--marker", std::string(61, 'M') }, 2, "",
          "1 to 60 printable ASCII characters" },
        { { "station", "add", "Far", "--probe", "sim:hmp243", "--run-by", std::string(21, 'R') }, 2, "",
          "at most 20" },
        { { "station", "add", "Far", "--probe", "sim:hmp243", "--site-id", "FAR" }, 2, "", "--site-id \"FAR\"" },
        { { "station", "add", "Far", "--probe", "sim:hmp243", "--position", "123456789012.5,0,0,0" }, 2, "",
          "--position" },
        { { "station", "add", "Far", "--probe", "sim:hmp243", "--site-id", "FARS01DEU", "--run-by", "Met Office" }, 0,
          "Far: interval 10 s, probe sim:hmp243 4800/7e1, no barometer, site FARS01DEU", "" },
        { { "station", "add", "Fars", "--probe", "sim:hmp243" }, 2, "", "shares its first four characters" },
        { { "station", "add", "Net", "--probe", "tcp://no.such.host.invalid:4001" }, 2, "",
          "probe: host \"no.such.host.invalid\" of tcp://no.such.host.invalid:4001 cannot be found" },
        { { "station", "add", "Net", "--probe", "tcp://127.0.0.1:4001" }, 0, "Net: interval 10 s, probe tcp://127.0.0.1:4001", "" },
        { { "station", "set", "Far", "--interval", "30", "--serial", "9600/8n1", "--barometer", "sim:ptb220" }, 0,
          "Far: interval 30 s, probe sim:hmp243 9600/8n1, barometer sim:ptb220 9600/7e1", "" },
        { { "station", "set", "Far", "--barometer-serial", "4800/7e1" }, 0, "barometer sim:ptb220 4800/7e1", "" },
        { { "station", "set", "Far", "--no-barometer" }, 0, "no barometer", "" },
        { { "station", "set", "Far", "--no-barometer", "--barometer", "x" }, 2, "", "excludes" },
        { { "station", "set", "Far", "--interval", "0" }, 2, "", "not in range 1 to 86400" },
        { { "station", "set", "Far", "--probe", "nowhere" }, 2, "", "probe: device \"nowhere\"" },
        { { "station", "set", "Gone", "--interval", "5" }, 2, "", "no station \"Gone\" is kept" },
        { { "station", "set", "Far", "--site-id", "NRTH00DEU" }, 2, "", "shares its first four characters with station \"T\"" },
    };
    // The arguments are taken by value because the settings option is inserted into them, and the
    // table itself is constant.
    RunTable("qzhost", cases, [this](Args args) {
        // After "--" every word is a value: the settings file goes before it.
        const auto end = std::find(args.begin(), args.end(), "--");
        // For "settings set Stations\T Interval -- -3" the option lands before the "--", leaving
        // "-3" as the only word after it. Without a "--" the search returns the end, and the
        // option is simply appended.
        args.insert(end, { "--settings", m_settings });
        return qzhosttest::RunToEnd(QZHOST_PATH, args, m_folder);
    });
    // A refused change wrote nothing.
    EXPECT_EQ(Get("Stations\\Far", "Interval"), "30\n");
    // The last row tried to replace this ID with NRTH00DEU, so the old one shows that the refusal
    // came before any write.
    EXPECT_EQ(Get("Stations\\Far", "Site ID"), "FARS01DEU\n");
    // This text was given only when Far was added. The later "station set" commands did not
    // mention it, and they must leave such values alone.
    EXPECT_EQ(Get("Stations\\Far", "Run By"), "Met Office\n");
    // The last accepted change to the barometer was --no-barometer. The row after it, which
    // combines that option with --barometer, was refused and must not turn it on again.
    EXPECT_EQ(Get("Stations\\Far", "Add Barometer"), "false\n");
    // Three rows named output paths below this folder. A failed start must not leave behind the
    // parent folders it could not use.
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/no"));
    // In the row "--csv --quiet" the second word is an option and must not be taken for the name
    // of the CSV file.
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/--quiet"));

    // 65536 is one more than the highest TCP port. In the last row --pty is followed by another
    // option, which must not be swallowed as its link.
    const std::vector<Case> sim = {
        { { "--help" }, 0, "usage: instrument-sim [OPTIONS] INSTRUMENT", "" },
        { { "--version" }, 0, "instrument-sim 0.", "" },
        { { "ptb220", "--tcp", "65536" }, 2, "", "--tcp: Value 65536 not in range 0 to 65535" },
        { { "ptb220", "--pty", "--tcp", "1" }, 2, "", "--pty: needs a link" },
    };
    RunTable("instrument-sim", sim,
             [this](const Args& args) { return qzhosttest::RunToEnd(INSTRUMENT_SIM_PATH, args, m_folder); });
}

TEST_F(ProgramTest, HelpAndConfiguringAMissingStation)
{
    // Help is asked for at three depths: the program, a command and a command below a command. In
    // each case the usage has to come first in the normal output, with nothing before it.
    for (const Args& args : std::vector<Args>{ { "--help" }, { "run", "--help" }, { "station", "add", "--help" } }) {
        const Finished result = qzhosttest::RunToEnd(QZHOST_PATH, args, m_folder);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("usage: qzhost", 0), 0u) << result.out;
    }
    // The command line is well formed but the store has no such station, and the status is 1. Note
    // that "station set" on a missing station exits with 2 in the table above.
    const Finished configure = Run({ "configure", "Demo" });
    EXPECT_EQ(configure.status, 1);
    EXPECT_NE(configure.err.find("no station \"Demo\""), std::string::npos) << configure.err;
}

// No --serial is given here, so the line values must come from the instruments' defaults, 4800/7e1
// for the probe and 9600 with even parity for the barometer. They have to be written out in the
// store and not merely assumed on reading.
TEST_F(ProgramTest, StationAddWritesFactoryLineValues)
{
    // The barometer has a numeric address, so the test does not depend on a host name being found.
    ASSERT_EQ(Run({ "station", "add", "North", "--probe", "/dev/ttyUSB0", "--barometer", "tcp://10.0.0.5:4001" }).status,
              0);
    EXPECT_EQ(Get("Stations\\North\\Probe", "Device"), "/dev/ttyUSB0\n");
    EXPECT_EQ(Get("Stations\\North\\Probe", "Baud Rate"), "4800\n");
    EXPECT_EQ(Get("Stations\\North\\Probe", "Data Bits"), "7\n");
    EXPECT_EQ(Get("Stations\\North\\Probe", "Parity"), "even\n");
    EXPECT_EQ(Get("Stations\\North\\Probe", "Stop Bits"), "1\n");
    EXPECT_EQ(Get("Stations\\North\\Probe", "Flow Control"), "none\n");
    EXPECT_EQ(Get("Stations\\North", "Interval"), "10\n");
    EXPECT_EQ(Get("Stations\\North", "Add Barometer"), "true\n");
    // The program picks the name of the barometer connection. The test reads it back and does not
    // assume one, since the barometer's device and line values are kept under that name.
    const std::string connection = Get("Stations\\North", "Name of Connection");
    // A failed Get leaves nothing to build the key from, so the test stops here.
    ASSERT_FALSE(connection.empty());
    // The last character is the line end printed by "settings get" and is no part of the key, so
    // "X\n" becomes "X".
    const std::string barometerKey = "Stations\\North\\Barometer Connections\\" + connection.substr(0, connection.size() - 1);
    EXPECT_EQ(Get(barometerKey, "Device"), "tcp://10.0.0.5:4001\n");
    EXPECT_EQ(Get(barometerKey, "Baud Rate"), "9600\n");
    EXPECT_EQ(Get(barometerKey, "Parity"), "even\n");
}

TEST_F(ProgramTest, StationAddListRemove)
{
    // The line and interval differ from the defaults in each part, 9600/8n2 against 4800/7e1 and
    // 60 s against 10 s. A value that was ignored would therefore show up as the default in the
    // checks below.
    ASSERT_EQ(Run({ "station", "add", "South", "--probe", "/dev/ttyS1", "--serial", "9600/8n2", "--interval", "60",
                    "--marker", "STH1", "--position", "1,2,3,4" })
                  .status,
              0);
    EXPECT_EQ(Get("Stations\\South\\Probe", "Baud Rate"), "9600\n");
    EXPECT_EQ(Get("Stations\\South\\Probe", "Data Bits"), "8\n");
    EXPECT_EQ(Get("Stations\\South\\Probe", "Parity"), "none\n");
    EXPECT_EQ(Get("Stations\\South\\Probe", "Stop Bits"), "2\n");
    EXPECT_EQ(Get("Stations\\South", "Add Barometer"), "false\n");

    // A second station of the same name is refused and the first kept.
    const Finished again = Run({ "station", "add", "South", "--probe", "/dev/ttyS2" });
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    // The refused command named /dev/ttyS2, so finding /dev/ttyS1 proves that the first station
    // was not overwritten.
    EXPECT_EQ(Get("Stations\\South\\Probe", "Device"), "/dev/ttyS1\n");

    ASSERT_EQ(Run({ "station", "add", "East", "--probe", "sim:hmp243" }).status, 0);
    const Finished list = Run({ "station", "list" });
    EXPECT_EQ(list.status, 0);
    // The list has one line for each station, so two lines mean that the refused second South left
    // no entry.
    EXPECT_EQ(Lines(list.out), 2) << list.out;
    EXPECT_NE(list.out.find("East: interval 10 s, probe sim:hmp243"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("South: interval 60 s, probe /dev/ttyS1 9600/8n2"), std::string::npos) << list.out;

    EXPECT_EQ(Run({ "station", "remove", "South" }).status, 0);
    // Removing a station has to take its subkeys along. A probe key left behind would answer this
    // with status 0.
    EXPECT_EQ(Run({ "settings", "get", "Stations\\South\\Probe", "Device" }).status, 1);
    // Removing what is no longer there is a failure and not a silent success.
    EXPECT_EQ(Run({ "station", "remove", "South" }).status, 1);
    EXPECT_EQ(Lines(Run({ "station", "list" }).out), 1);
}

TEST_F(ProgramTest, SettingsRoundTrip)
{
    EXPECT_EQ(Run({ "settings", "set", "A\\B", "Count", "7", "--type", "int" }).status, 0);
    // A bool is stored as a truth value and not as the word typed, so "yes" is read back as
    // "true".
    EXPECT_EQ(Run({ "settings", "set", "A\\B", "On", "yes", "--type", "bool" }).status, 0);
    // The text is full of characters that mean something to a shell. It must come back unchanged
    // from both the store and the exported file.
    EXPECT_EQ(Run({ "settings", "set", "A\\B", "Text", "x; rm -rf ~" }).status, 0);
    EXPECT_EQ(Get("A\\B", "Count"), "7\n");
    EXPECT_EQ(Get("A\\B", "On"), "true\n");
    EXPECT_EQ(Get("A\\B", "Text"), "x; rm -rf ~\n");
    const Finished list = Run({ "settings", "list", "A\\B" });
    EXPECT_NE(list.out.find("Count (int) = 7"), std::string::npos) << list.out;
    // A subkey is listed as its name with a backslash behind it, which sets it apart from a value.
    // Listing A shows B but not the values inside B.
    EXPECT_EQ(Run({ "settings", "list", "A" }).out, "B\\\n");

    const std::string dump = m_folder + "/dump.txt";
    // The export is taken before anything is deleted. Key A is then removed whole and has to come
    // back from the file alone, including the value Count that was deleted first.
    ASSERT_EQ(Run({ "settings", "export", "A", "--output", dump }).status, 0);
    EXPECT_EQ(Run({ "settings", "delete", "A\\B", "Count" }).status, 0);
    EXPECT_EQ(Run({ "settings", "get", "A\\B", "Count" }).status, 1);
    EXPECT_EQ(Run({ "settings", "delete", "A" }).status, 0);
    EXPECT_EQ(Run({ "settings", "list", "A" }).status, 1);
    ASSERT_EQ(Run({ "settings", "import", dump }).status, 0);
    EXPECT_EQ(Get("A\\B", "Count"), "7\n");
    EXPECT_EQ(Get("A\\B", "Text"), "x; rm -rf ~\n");
    EXPECT_EQ(Run({ "settings", "import", m_folder + "/missing.txt" }).status, 1);

    // A byte-order mark before the text is no part of it.
    WriteText(dump, "\xEF\xBB\xBF[A\\C]\n\"N\" = int:3\n");
    ASSERT_EQ(Run({ "settings", "import", dump }).status, 0);
    EXPECT_EQ(Get("A\\C", "N"), "3\n");

    // A key thousands of levels deep is refused whole.
    std::string deep = "[Deep";
    // The key ends up 20001 levels deep, far beyond the 64 allowed, so a reader that recursed once
    // per level would be strained before it could refuse.
    for (int i = 0; i < 20000; ++i)
        deep += "\\k";
    WriteText(dump, "[Shallow]\n\"N\" = int:1\n" + deep + "]\n\"N\" = int:1\n");
    const Finished refused = Run({ "settings", "import", dump });
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("line 3: a key more than 64 levels deep"), std::string::npos) << refused.err;
    // Shallow was valid and came before the bad line, yet it must be missing: an import is stored
    // completely or not at all.
    EXPECT_EQ(Run({ "settings", "list", "Shallow" }).status, 1);
}

TEST_F(ProgramTest, RunsTheDefaultStationUntilTerminated)
{
    // An interval of one second keeps the wait for two samples short. It is set before the host
    // starts, so no reload is needed.
    ASSERT_EQ(Run({ "settings", "set", "Stations\\Demo", "Interval", "1", "--type", "int" }).status, 0);
    // Without a terminal the demo is made only when asked for.
    ChildProcess host(QZHOST_PATH, RunArgs({ "--verbose", "--demo" }), m_folder, "host");
    ASSERT_TRUE(host.Started());
    // The outcome is kept and asserted only after the host has been stopped. An ASSERT here would
    // leave the test before the orderly stop and lose the end of the log from the failure message.
    const bool sampled = WaitUntil([&] { return SampleLines("Demo") >= 2; });
    host.Signal(SIGTERM);
    const int status = host.Wait();
    ASSERT_TRUE(sampled) << host.Err();
    EXPECT_EQ(status, 0) << host.Err();

    const std::vector<std::string> lines = CsvLines();
    // Three lines are the header and the two samples waited for.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa");
    for (size_t i = 1; i < lines.size(); ++i) {
        // The last field is the pressure: there, since the demo has a barometer.
        const std::string pressure = lines[i].substr(lines[i].rfind(',') + 1);
        EXPECT_FALSE(pressure.empty()) << lines[i];
        // The simulated pressure has no fixed value, so the check asks only for a number above 800
        // hPa.
        EXPECT_GT(std::stod(pressure), 800.0) << lines[i];
    }
    const std::string err = host.Err();
    EXPECT_NE(err.find("simulated station \"Demo\""), std::string::npos) << err;
    EXPECT_NE(err.find("stopped cleanly"), std::string::npos) << err;
    EXPECT_EQ(err.find(" error: "), std::string::npos) << err;
}

// The host runs on while other processes change the settings file, and it learns of the changes
// through SIGHUP. The first signal brings three new stations and one removal, the second brings no
// change at all, and West runs through both untouched.
TEST_F(ProgramTest, HangUpStartsAddedAndStopsRemovedStations)
{
    ASSERT_EQ(Run({ "station", "add", "North", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    ASSERT_EQ(Run({ "station", "add", "West", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    ChildProcess host(QZHOST_PATH, RunArgs({ "--quiet" }), m_folder, "host");
    // Both stations have to be sampling before the store changes. Otherwise a North that never
    // started would pass for one that was stopped.
    ASSERT_TRUE(WaitUntil([&] { return SampleLines("North") >= 1 && SampleLines("West") >= 1; })) << host.Err();

    // Added before, between and after the running ones by name.
    for (const char* name : { "Alpha", "Oslo", "South" })
        ASSERT_EQ(Run({ "station", "add", name, "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    ASSERT_EQ(Run({ "station", "remove", "North" }).status, 0);
    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return SampleLines("South") >= 1; })) << host.Err();
    // The count of North lines is final only once the host has logged the removal. Taken earlier,
    // a sample still on its way would make the comparison below fail.
    ASSERT_TRUE(WaitUntil([&] { return host.Err().find("\"North\" removed") != std::string::npos; })) << host.Err();
    const size_t north = SampleLines("North");
    // South samples after North has gone: no North line may follow.
    ASSERT_TRUE(WaitUntil([&] { return SampleLines("South") >= 3; })) << host.Err();
    // South and North have the same one-second interval. While South went on to its third sample,
    // a North still running would have added lines of its own.
    EXPECT_EQ(SampleLines("North"), north);
    EXPECT_GE(SampleLines("Alpha"), 1u);
    EXPECT_GE(SampleLines("Oslo"), 1u);

    // Nothing changed: every station found running goes on.
    auto reloads = [&] {
        // The error text is fetched again on each call, since it grows while the host runs. The
        // search resumes one character after the last hit, so each message counts once.
        size_t n = 0;
        for (size_t at = host.Err().find("settings store read again"); at != std::string::npos;
             at = host.Err().find("settings store read again", at + 1))
            ++n;
        return n;
    };
    // The log can already hold this message from the first SIGHUP, so waiting for its mere
    // presence would succeed at once. Only a higher count proves that the second signal was
    // handled.
    const size_t before = reloads();
    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return reloads() > before; })) << host.Err();
    // SIGINT has to end the host as cleanly as SIGTERM does in the other tests, with status 0.
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(), 0) << host.Err();
    const std::string err = host.Err();
    EXPECT_EQ(err.find("restarting"), std::string::npos) << err;
    for (const char* name : { "Alpha", "Oslo", "South", "West" }) {
        const std::string line = std::string("\"") + name + "\" started";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        // The first and last place of the text are the same only if it occurs once. West started
        // with the host and the others on the first SIGHUP, so a second entry would mean that a
        // reload restarted a station that had not changed.
        EXPECT_EQ(err.find(line), err.rfind(line)) << name << " started twice: " << err;
    }
    // Without a barometer the pressure is missing: an empty field.
    for (const std::string& line : CsvLines()) {
        if (line.find(",South,") != std::string::npos) {
            // Pressure is the last column, so a line whose pressure is empty ends in the comma
            // before it.
            EXPECT_EQ(line.back(), ',') << line;
        }
    }
}

TEST_F(ProgramTest, StatusPageAddressFromTheSettingsStoreUnlessTheCommandLineSays)
{
    ASSERT_EQ(Run({ "settings", "set", "Status Page", "Address", "nowhere" }).status, 0);
    // An address without a port stops the host at start, so this run ends by itself and needs no
    // signal.
    const Finished bad = qzhosttest::RunToEnd(QZHOST_PATH, RunArgs({}), m_folder);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("settings Status Page Address: \"nowhere\" has no port"), std::string::npos) << bad.err;

    ASSERT_EQ(Run({ "settings", "set", "Status Page", "Address", "127.0.0.1:0" }).status, 0);
    // The first pass leaves the stored address in force, and the second overrides it with "--http
    // off". Port 0 lets the system choose a free port, so the log is searched only up to the
    // colon.
    for (const Args& extra : { Args{}, Args{ "--http", "off" } }) {
        // The option is added to a copy, because extra being empty is what later tells the two
        // passes apart.
        Args args = extra;
        args.push_back("--demo");  // no terminal here
        ChildProcess host(QZHOST_PATH, RunArgs(args), m_folder, "host");
        ASSERT_TRUE(host.Started());
        EXPECT_TRUE(WaitUntil([&] { return host.Err().find("station \"Demo\" started") != std::string::npos; }))
            << host.Err();
        host.Signal(SIGTERM);
        EXPECT_EQ(host.Wait(), 0) << host.Err();
        // Two truth values are compared: the page must be announced exactly when the command line
        // said nothing about it. The log is read after Wait, when nothing more can be added to it.
        EXPECT_EQ(host.Err().find("status page on http://127.0.0.1:") != std::string::npos, extra.empty())
            << host.Err();
    }
}

TEST_F(ProgramTest, RunWithoutModuleFails)
{
    // The module path points into the test's own folder, where no such file was made. The host
    // must give up at start with status 1, so it can be run to its end.
    const Finished result =
        qzhosttest::RunToEnd(QZHOST_PATH, RunArgs({ "--module", m_folder + "/nothing.so" }), m_folder);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot load the module"), std::string::npos) << result.err;
}

}  // namespace
