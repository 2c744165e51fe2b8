// qzhost configure as an operator works it: the real program in a tmux pane
// of the test's own server, keys sent with send-keys and the screen read
// with capture-pane, on a settings file of the test's own.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

using qzhosttest::Finished;
using qzhosttest::RunToEnd;
using qzhosttest::WaitUntil;
using Args = std::vector<std::string>;

constexpr char kStation[] = "North";
constexpr char kStationKey[] = "Stations\\North";
constexpr char kConnections[] = "Stations\\North\\Barometer Connections";
constexpr char kConnection[] = "Lab PTB";
constexpr char kSession[] = "configure";
constexpr char kNoConnection[] = "If you want to add a barometer, you must specify a connection.";
constexpr char kStarted[] = "Initialization of barometer driver for Vaisala PTB220 was successful (sim:ptb220";

std::string FindOnPath(const std::string& program)
{
    const char* path = getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + program;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

class ConfigureTest : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/qzconfigure-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_settings = m_folder + "/settings.db";
        m_socket = m_folder + "/tmux.sock";
        m_tmux = FindOnPath("tmux");
        if (m_tmux.empty())
            GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
        // The pane stays after qzhost ends, so its last words and its exit
        // status can be read.
        std::ofstream(m_folder + "/tmux.conf") << "set -g remain-on-exit on\n";

        ASSERT_EQ(Qzhost({ "station", "add", kStation, "--probe", "sim:hmp243" }).status, 0);
        const std::string key = std::string(kConnections) + "\\" + kConnection;
        const std::vector<Args> values = { { "Device", "sim:ptb220" },
                                           { "Baud Rate", "9600", "int" },
                                           { "Data Bits", "7", "int" },
                                           { "Parity", "even" },
                                           { "Stop Bits", "1", "int" },
                                           { "Flow Control", "none" } };
        for (const Args& value : values) {
            Args args = { "settings", "set", key, value[0], value[1] };
            if (value.size() > 2)
                args.insert(args.end(), { "--type", value[2] });
            ASSERT_EQ(Qzhost(args).status, 0) << value[0];
        }
    }
    void TearDown() override
    {
        if (!m_tmux.empty())
            Tmux({ "kill-server" });
        std::filesystem::remove_all(m_folder);
    }

    Finished Qzhost(Args args)
    {
        args.insert(args.end(), { "--settings", m_settings });
        return RunToEnd(QZHOST_PATH, args, m_folder);
    }
    Finished Tmux(const Args& args)
    {
        Args words = { "-S", m_socket, "-f", m_folder + "/tmux.conf" };
        words.insert(words.end(), args.begin(), args.end());
        return RunToEnd(m_tmux, words, m_folder);
    }
    // qzhost configure in a 100 x 40 pane; more than one word is run as it
    // is, without a shell.
    void StartConfigure()
    {
        const Finished started = Tmux({ "new-session", "-d", "-x", "100", "-y", "40", "-s", kSession, QZHOST_PATH,
                                        "configure", kStation, "--settings", m_settings });
        ASSERT_EQ(started.status, 0) << started.err;
    }
    void Keys(const Args& keys)
    {
        Args args = { "send-keys", "-t", kSession };
        args.insert(args.end(), keys.begin(), keys.end());
        ASSERT_EQ(Tmux(args).status, 0);
    }
    // The pane with what scrolled out of it.
    std::string Screen() { return Tmux({ "capture-pane", "-p", "-S", "-", "-t", kSession }).out; }
    bool Shows(const std::string& text) { return Screen().find(text) != std::string::npos; }
    // Waits for the text on the screen; false, with the screen, after the
    // deadline.
    testing::AssertionResult WaitFor(const std::string& text)
    {
        if (WaitUntil([&] { return Shows(text); }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "\"" << text << "\" never showed:\n" << Screen();
    }
    testing::AssertionResult WaitGone(const std::string& text)
    {
        if (WaitUntil([&] { return !Shows(text); }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "\"" << text << "\" stayed:\n" << Screen();
    }
    // qzhost's exit status once it ended, -1 while it runs.
    int ExitStatus()
    {
        const std::string state = Tmux({ "display-message", "-p", "-t", kSession, "#{pane_dead} #{pane_dead_status}" }).out;
        return state.rfind("1 ", 0) == 0 ? std::atoi(state.c_str() + 2) : -1;
    }
    int WaitForExit()
    {
        WaitUntil([&] { return ExitStatus() >= 0; });
        return ExitStatus();
    }
    std::string Get(const std::string& key, const std::string& name) { return Qzhost({ "settings", "get", key, name }).out; }

    std::string m_folder, m_settings, m_socket, m_tmux;
};

TEST_F(ConfigureTest, ATickNeedsAConnectionAndAChosenOneIsStoredAndStarted)
{
    StartConfigure();
    for (const char* text : { "Station North", "Barometer Selection", "[ ] Add Barometer Vaisala PTB220",
                              "Connection:", "Select..." })
        ASSERT_TRUE(WaitFor(text));

    // Ticked, and confirmed from the box itself.
    Keys({ "Space", "Enter" });
    ASSERT_TRUE(WaitFor(kNoConnection));
    ASSERT_TRUE(Shows("[x] Add Barometer"));
    Keys({ "Enter" });
    ASSERT_TRUE(WaitGone(kNoConnection));

    // Tab passes the connection field on its way to Select...
    Keys({ "Tab", "Tab", "Enter" });
    ASSERT_TRUE(WaitFor("Select connection name"));
    ASSERT_TRUE(WaitFor(std::string(" ") + kConnection));
    Keys({ "Down", "Enter" });
    ASSERT_TRUE(WaitGone("Select connection name"));
    ASSERT_TRUE(WaitFor(std::string("[") + kConnection));

    Keys({ "Tab", "Enter" });
    EXPECT_EQ(WaitForExit(), 0) << Screen();
    EXPECT_TRUE(WaitFor(kStarted));
    EXPECT_TRUE(WaitFor("the barometer settings were saved"));
    EXPECT_EQ(Get(kStationKey, "Name of Connection"), std::string(kConnection) + "\n");
    EXPECT_EQ(Get(kStationKey, "Add Barometer"), "true\n");
}

TEST_F(ConfigureTest, ANewConnectionTypedInTheEditDialogIsStoredAndChosen)
{
    StartConfigure();
    ASSERT_TRUE(WaitFor("Barometer Selection"));
    // The list has the focus; New... is the next stop.
    Keys({ "Space", "Tab", "Tab", "Enter" });
    ASSERT_TRUE(WaitFor("Connections:"));
    Keys({ "Tab", "Enter" });
    ASSERT_TRUE(WaitFor("New Connection"));
    // A new connection starts from the barometer's factory line; the name
    // and the device are typed, a mistake taken back with Backspace.
    Keys({ "-l", "Roofx" });
    Keys({ "BSpace", "Tab" });
    Keys({ "-l", "sim:ptb220" });
    Keys({ "Enter" });
    ASSERT_TRUE(WaitGone("New Connection"));
    ASSERT_TRUE(WaitFor(">Roof"));
    // The focus went to the list with the new connection: Enter picks it
    // instead of opening New... again.
    Keys({ "Enter" });
    ASSERT_TRUE(WaitFor("[Roof"));
    Keys({ "Tab", "Enter" });
    EXPECT_EQ(WaitForExit(), 0) << Screen();
    EXPECT_TRUE(WaitFor(kStarted));
    EXPECT_EQ(Get(std::string(kConnections) + "\\Roof", "Device"), "sim:ptb220\n");
    EXPECT_EQ(Get(std::string(kConnections) + "\\Roof", "Baud Rate"), "9600\n");
    EXPECT_EQ(Get(kStationKey, "Name of Connection"), "Roof\n");
}

TEST_F(ConfigureTest, EscCancelsAndChangesNothing)
{
    const std::string before = Qzhost({ "settings", "export", kStationKey }).out;
    StartConfigure();
    ASSERT_TRUE(WaitFor("Barometer Selection"));
    Keys({ "Space" });
    ASSERT_TRUE(WaitFor("[x] Add Barometer"));
    Keys({ "Escape" });
    EXPECT_EQ(WaitForExit(), 0) << Screen();
    EXPECT_TRUE(WaitFor("cancelled"));
    EXPECT_EQ(Qzhost({ "settings", "export", kStationKey }).out, before);
}

// The page's own start of the barometer, as the operator reads it once the
// terminal is back: the device in the success line, or the failure marked.
struct StartCase {
    const char* name;
    bool deviceExists;
    const char* line;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class BarometerStartTest : public ConfigureTest, public testing::WithParamInterface<StartCase> {};

TEST_P(BarometerStartTest, TheStartLineIsPrintedAfterTheTerminalIsBack)
{
    if (!GetParam().deviceExists) {
        const std::string key = std::string(kConnections) + "\\" + kConnection;
        ASSERT_EQ(Qzhost({ "settings", "set", key, "Device", m_folder + "/no-such-port" }).status, 0);
    }
    ASSERT_EQ(Qzhost({ "settings", "set", kStationKey, "Name of Connection", kConnection }).status, 0);
    StartConfigure();
    ASSERT_TRUE(WaitFor(std::string("[") + kConnection));
    // Enter away from any button confirms the page.
    Keys({ "Space", "Enter" });
    EXPECT_EQ(WaitForExit(), 0) << Screen();
    EXPECT_TRUE(WaitFor(GetParam().line));
    EXPECT_EQ(Get(kStationKey, "Add Barometer"), "true\n");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BarometerStartTest,
    testing::Values(StartCase{ "Simulated", true, kStarted },
                    StartCase{ "Missing", false, "error: Initialization of barometer driver for Vaisala PTB220 failed." }),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Neither needs tmux: both end before the terminal is taken.
TEST(ConfigureRefusalTest, NoTerminalIsAUsageErrorAndAMissingStationAFailure)
{
    char folder[] = "/tmp/qzconfigure-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string settings = std::string(folder) + "/settings.db";
    ASSERT_EQ(RunToEnd(QZHOST_PATH, { "station", "add", "North", "--probe", "sim:hmp243", "--settings", settings }, folder)
                  .status,
              0);
    // Standard input is /dev/null here.
    const Finished noTerminal = RunToEnd(QZHOST_PATH, { "configure", "North", "--settings", settings }, folder);
    EXPECT_EQ(noTerminal.status, 2);
    EXPECT_NE(noTerminal.err.find("terminal"), std::string::npos) << noTerminal.err;
    const Finished missing = RunToEnd(QZHOST_PATH, { "configure", "South", "--settings", settings }, folder);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no station \"South\""), std::string::npos) << missing.err;
    for (const Finished* result : { &noTerminal, &missing })
        EXPECT_EQ(std::count(result->err.begin(), result->err.end(), '\n'), 1) << result->err;
    std::filesystem::remove_all(folder);
}

}  // namespace
