// The status answers as text and JSON on a hand-set clock, and a whole ask
// through the control socket of a folder of the test's own.
#include "status/ControlSocket.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qzhost {
namespace {

constexpr double NOW = 1798156800.0;  // 2026-12-25T00:00:00Z

// One station has sampled and the other failed before its first sample, so the answers must also
// cope with fields left at their defaults.
std::vector<StationStatus> TwoStations()
{
    StationStatus north;
    north.name = "North";
    north.device = "/dev/ttyUSB0";
    north.state = StationState::RUNNING;
    north.barometer = BarometerState::RUNNING;
    north.interval = 10;
    // The table shows this temperature as 22.1 and the JSON as 22.15. The Sample's own time of 0.0
    // does not show in either: the age comes from lastUtc, and its 7.6 s are cut to 7, not rounded
    // to 8.
    north.last = Sample{"North", 0.0, 22.15, 45.2, 1013.25};
    north.lastUtc = NOW - 7.6;
    north.samples = 1234;
    north.lost = 2;
    north.unansweredPolls = 5;
    StationStatus south;
    south.name = "South Mast";
    south.device = "sim:hmp243";
    south.state = StationState::FAILED;
    south.problem = "its probe connection cannot be opened";
    return {north, south};
}

TEST(StatusAnswers, OneAlignedRowPerStation)
{
    const std::string table = StatusTable(TwoStations(), NOW);
    // A column is as wide as its longest cell plus two spaces. South Mast has 10 characters, so
    // STATE begins at offset 12; with North alone, as in the socket test below, the heading's 7
    // characters decide and it begins at 9.
    EXPECT_EQ(table,
              "STATION     STATE    DEVICE        LAST SAMPLE                         AGE  SAMPLES  LOST  UNANSWERED\n"
              "North       running  /dev/ttyUSB0  T  22.1 C RH  45.2 % P 1013.25 hPa  7 s     1234     2           5\n"
              "South Mast  failed   sim:hmp243    -                                     -        0     0           0\n");
}

TEST(StatusAnswers, TheOutboxLineFollowsTheRowsWithMqtt)
{
    const std::string rows = StatusTable(TwoStations(), NOW);
    struct Case {
        std::optional<OutboxStatus> outbox;
        const char* line;
    };
    // Ages are cut here too: 3.9 gives 3 and 3600.2 gives 3600. An empty outbox names no oldest
    // sample, one sample takes the singular, and without an outbox the table ends after its rows.
    const Case cases[] = {
        { std::nullopt, "" },
        { OutboxStatus{ 0, 0.0 }, "outbox: 0 samples waiting\n" },
        { OutboxStatus{ 1, NOW - 3.9 }, "outbox: 1 sample waiting, oldest 3 s old\n" },
        { OutboxStatus{ 5400, NOW - 3600.2 }, "outbox: 5400 samples waiting, oldest 3600 s old\n" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusTable(TwoStations(), NOW, c.outbox), rows + c.line);
}

TEST(StatusAnswers, JsonForScripts)
{
    // Without stations the answer is still a valid JSON array.
    EXPECT_EQ(StatusJson({}, NOW), "[]\n");
    const std::string json = StatusJson(TwoStations(), NOW);
    // South Mast has no sample, so its last_utc and age_s are null, while the three measured
    // values are left out altogether.
    EXPECT_EQ(json,
              "[{\"station\":\"North\",\"state\":\"running\",\"device\":\"/dev/ttyUSB0\",\"barometer\":\"running\","
              "\"interval_s\":10,\"last_utc\":\"2026-12-24T23:59:52.400Z\",\"age_s\":7,\"temperature_c\":22.15,"
              "\"humidity_percent\":45.2,\"pressure_hpa\":1013.25,\"samples\":1234,\"lost\":2,\"unanswered_polls\":5,"
              "\"problem\":\"\"},\n"
              " {\"station\":\"South Mast\",\"state\":\"failed\",\"device\":\"sim:hmp243\",\"barometer\":\"none\","
              "\"interval_s\":0,\"last_utc\":null,\"age_s\":null,\"samples\":0,\"lost\":0,\"unanswered_polls\":0,"
              "\"problem\":\"its probe connection cannot be opened\"}]\n");
}

TEST(ControlSocketTest, AnswersTheBoardAndLeavesNoSocketBehind)
{
    test::TempDir dir;
    const std::string folder = dir / "run";
    StatusBoard board;
    board.Update("North", [](StationStatus& s) { s.state = StationState::RUNNING; });
    // Declared outside the block, so that the path can be tried again once the socket's destructor
    // has run.
    std::string path;
    {
        ControlSocket socket(board, [] { return NOW; });
        std::string error;
        ASSERT_TRUE(socket.Start(folder, ControlSocketName(dir / "settings.db"), error)) << error;
        path = socket.Path();
        // The folder did not exist before: Start creates it, open to its owner alone.
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        std::string answer;
        ASSERT_TRUE(AskHost(path, "table", answer, error)) << error;
        EXPECT_NE(answer.find("\nNorth    running"), std::string::npos) << answer;
        // No outbox figures have been set yet, so the table has no line for them.
        EXPECT_EQ(answer.find("outbox"), std::string::npos) << answer;
        // The publisher's figures as the board holds them when asked.
        board.SetOutbox({ 42, NOW - 12.0 });
        ASSERT_TRUE(AskHost(path, "table", answer, error)) << error;
        EXPECT_NE(answer.find("\noutbox: 42 samples waiting, oldest 12 s old\n"), std::string::npos) << answer;
        ASSERT_TRUE(AskHost(path, "json", answer, error)) << error;
        // rfind from position 0 can match at the very start only, so this is a test for a prefix.
        EXPECT_EQ(answer.rfind("[{\"station\":\"North\"", 0), 0u) << answer;
        EXPECT_EQ(answer.find("outbox"), std::string::npos) << answer;
        // An unknown request makes AskHost return false, with the host's explanation in error.
        EXPECT_FALSE(AskHost(path, "shutdown", answer, error));
        EXPECT_NE(error.find("ask for table or json"), std::string::npos) << error;

        // A second host on the same settings leaves the socket to the first.
        ControlSocket second(board, [] { return NOW; });
        EXPECT_FALSE(second.Start(folder, ControlSocketName(dir / "settings.db"), error));
        EXPECT_NE(error.find("another host answers"), std::string::npos) << error;
    }
    std::string answer, error;
    // The destructor has ended the answering and removed the socket file, so a later host finds
    // the name free.
    EXPECT_FALSE(AskHost(path, "table", answer, error));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ControlSocketTest, AFolderOthersCanWriteIsRefused)
{
    test::TempDir dir;
    const std::string folder = dir / "open";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // The umask takes bits away from mkdir's mode; chmod is not subject to it and really gives
    // 0777.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    StatusBoard board;
    ControlSocket socket(board, [] { return NOW; });
    std::string error;
    EXPECT_FALSE(socket.Start(folder, "host.sock", error));
    EXPECT_NE(error.find("others cannot write"), std::string::npos) << error;
}

TEST(ControlSocketTest, OneNamePerSettingsFileHoweverItIsWritten)
{
    test::TempDir dir;
    // The folder x does not exist, yet both spellings must lead to one name, or two hosts on the
    // same settings would not notice each other.
    EXPECT_EQ(ControlSocketName(dir / "settings.db"), ControlSocketName(dir.Path() + "/./x/../settings.db"));
    EXPECT_NE(ControlSocketName(dir / "settings.db"), ControlSocketName(dir / "other.db"));
    EXPECT_EQ(ControlSocketName(dir / "settings.db").rfind("host-", 0), 0u);
}

}  // namespace
}  // namespace qzhost
