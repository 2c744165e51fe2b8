// Station edits as a hostile or hurried user makes them: station add killed
// at any moment, adds and first runs side by side, one device given to two
// stations, commands on a store that cannot be read, names that would forge
// log lines, and names asked for in another case.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RunFixture.h"

namespace e2erun {

namespace {

constexpr int KILL_ROUNDS = 150;
constexpr int KILL_MOMENTS = 40;
// Shares no factor with KILL_MOMENTS, so successive rounds jump about the range instead of
// creeping along it.
constexpr int KILL_STRIDE = 17;
// Kill moments from the middle of an add, where it writes, to a little
// past its end.
constexpr double KILL_FROM = 0.1;
constexpr double KILL_SPREAD = 0.9;
constexpr int TIMING_ADDS = 3;
constexpr std::chrono::microseconds COMMIT_POLL{ 50 };

// What a process has handed to write(2) so far; it writes nothing before
// its first commit.
long BytesWritten(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long value = 0;
    // Each line is a name with its colon and then a number, so the file is read in pairs until
    // wchar: turns up.
    while (io >> name >> value)
        if (name == "wchar:")
            return value;
    // A file that cannot be opened counts as nothing written; the loop that waits for the first
    // commit then ends through Wait once the process is gone.
    return 0;
}
// The status expected of a child that SIGKILL ended: with signal number 9 it is -109, apart from
// exit codes and from the -1 of a child still running.
constexpr int KILLED = -100 - SIGKILL;
constexpr int PARALLEL_ADDS = 10;
constexpr int SAME_NAME_ADDS = 5;
constexpr int FIRST_RUNS = 5;

// Add builds the command line of a whole station, On runs a command to its end, and Export with
// Section and WholeOrGone judge from the exported text what the store holds. What Add writes and
// what WholeOrGone looks for must be changed together.
class StationEditTest : public RunTest {
protected:
    // Each add with a RINEX site id of its own, since two stations may not
    // share one.
    Args Add(const std::string& name, int interval, const std::string& store)
    {
        // The first add gives Q00000DEU and the 42nd Q04100DEU: nine characters and the
        // terminating zero, well within 16. The remainder keeps the number to three digits, so ids
        // repeat after 1000 adds in one test.
        char site[16];
        std::snprintf(site, sizeof site, "Q%03d00DEU", m_sites++ % 1000);
        // The marker is made from the interval, so the interval alone tells WholeOrGone which add
        // wrote a station.
        return { "station", "add", name, "--probe", "sim:hmp243", "--barometer", "sim:ptb220", "--interval",
                 std::to_string(interval), "--marker", "M" + std::to_string(interval), "--site-id", site,
                 "--settings", store };
    }
    // A command on another store than the test's own.
    Finished On(const Args& args) const { return qzhosttest::RunToEnd(QZHOST_PATH, args, m_folder); }
    // The text of one key from the export of the whole store: its values up
    // to the next key line.
    static std::string Section(const std::string& exported, const std::string& key)
    {
        // The closing bracket and line feed make the match exact: Stations\K1 finds neither
        // Stations\K10 nor Stations\K1\Probe.
        const std::string head = "[" + key + "]\n";
        const size_t at = exported.find(head);
        if (at == std::string::npos)
            return {};
        // The added 1 keeps the line feed that ends the last value, which the search for the
        // interval relies on. With no later key the section runs to the end of the export.
        const size_t end = exported.find("\n[", at + head.size());
        return exported.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    // A station either whole, as Add wrote it with interval, or not kept.
    static testing::AssertionResult WholeOrGone(const std::string& exported, const std::string& name, int interval,
                                                bool& kept)
    {
        // For K4 with interval 5 the station's own section must hold int:5, the marker M5 and the
        // connection name, and the two keys below it their devices. One value absent or different
        // means the add was kept in part.
        const std::string key = "Stations\\" + name;
        const std::string own = Section(exported, key);
        // Set before any verdict, so the caller can tell a whole station from an absent one when
        // the result is success in both cases.
        kept = !own.empty();
        // The trailing backslash matches just the keys below this station, so a probe or barometer
        // left behind without its station is caught.
        const bool anyPart = exported.find("[" + key + "\\") != std::string::npos;
        if (!kept)
            return anyPart ? testing::AssertionFailure() << name << ": parts without the station" :
                             testing::AssertionSuccess();
        const std::string marker = "M" + std::to_string(interval);
        if (own.find("\"Interval\" = int:" + std::to_string(interval) + "\n") == std::string::npos ||
            own.find("\"Marker Name\" = string:\"" + marker + "\"") == std::string::npos ||
            own.find("\"Name of Connection\" = string:\"Barometer\"") == std::string::npos ||
            Section(exported, key + "\\Probe").find("\"Device\" = string:\"sim:hmp243\"") == std::string::npos ||
            Section(exported, key + "\\Barometer Connections\\Barometer").find("\"Device\" = string:\"sim:ptb220\"") ==
                std::string::npos)
            return testing::AssertionFailure() << name << " is not whole:\n" << exported;
        return testing::AssertionSuccess();
    }
    // Counts the adds of one test; GoogleTest makes a new fixture for each test, so it starts at 0
    // every time.
    int m_sites = 0;

    std::string Export(const std::string& store)
    {
        const Finished exported = On({ "settings", "export", "--settings", store });
        // ASSERT cannot be used in a function that returns a value, so a failed export is recorded
        // here and the caller goes on with whatever was printed.
        EXPECT_EQ(exported.status, 0) << exported.err;
        return exported.out;
    }
};

// Times a few undisturbed adds, kills many more at moments scaled to that time, and only then
// exports the store once. All rounds share one store, so damage done by one kill would also show
// in the stations of earlier rounds.
TEST_F(StationEditTest, AnAddKilledAtAnyMomentLeavesTheStationWholeOrGone)
{
    std::vector<std::chrono::steady_clock::duration> adds;
    for (int i = 0; i < TIMING_ADDS; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(On(Add("T" + std::to_string(i), 1, Path("timing.db"))).status, 0);
        adds.push_back(std::chrono::steady_clock::now() - begin);
    }
    std::sort(adds.begin(), adds.end());
    // The middle of the three sorted times, so that one slow add, such as the first, which has to
    // create the store, does not stretch the kill moments.
    const auto add = adds[adds.size() / 2];

    const std::string store = Path("kill.db");
    // Creates the store beforehand, so every kill lands in an add to a store that exists.
    ASSERT_EQ(On(Add("Base", 1, store)).status, 0);
    int kills = 0;
    for (int i = 0; i < KILL_ROUNDS; ++i) {
        // Every other round is killed the moment it first writes to a file
        // (its first commit), the others at moments spread over an add.
        const bool onCommit = i % 2 == 0;
        ChildProcess writer(QZHOST_PATH, Add("K" + std::to_string(i), i + 1, store), m_folder, "writer");
        ASSERT_TRUE(writer.Started());
        int status = -1;
        if (onCommit) {
            // Wait is asked first, so an add that ends by itself leaves the loop with its exit
            // status and is not signalled.
            while ((status = writer.Wait(std::chrono::milliseconds(0))) == -1 && BytesWritten(writer.Pid()) == 0)
                std::this_thread::sleep_for(COMMIT_POLL);
        } else {
            // Only odd rounds come here: round 1 gives remainder 17 and a share of 0.1 + 0.9 * 17
            // / 40 = 0.4825, round 3 gives 11 and 0.3475. KILL_SPREAD stands first so that the
            // division is done in double and not in whole numbers.
            const double share = KILL_FROM + KILL_SPREAD * ((i * KILL_STRIDE) % KILL_MOMENTS) / KILL_MOMENTS;
            std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(add * share));
            status = writer.Wait(std::chrono::milliseconds(0));
        }
        if (status == -1) {
            writer.Signal(SIGKILL);
            status = writer.Wait();
            // Counts signals sent. An add that finishes just before the signal reaches it still
            // reports 0, which the check below accepts.
            ++kills;
        }
        ASSERT_TRUE(status == 0 || status == KILLED) << "round " << i << ": " << writer.Err();
    }
    // At least 30 of the 150 rounds must have been interrupted, or the test would pass without
    // having tried much.
    EXPECT_GE(kills, KILL_ROUNDS / 5);

    const std::string exported = Export(store);
    for (int i = 0; i < KILL_ROUNDS; ++i) {
        const std::string name = "K" + std::to_string(i);
        bool kept = false;
        // Round i added its station with interval i + 1, so the expected values are worked out
        // again here and need not be stored.
        ASSERT_TRUE(WholeOrGone(exported, name, i + 1, kept));
        // A station not written is added afresh, never "exists already".
        if (!kept) {
            const Finished again = On(Add(name, i + 1, store));
            EXPECT_EQ(again.status, 0) << again.err;
        }
    }
    std::printf("%d adds killed of %d\n", kills, KILL_ROUNDS);
}

// Starts all fifteen processes before waiting for the first, so that the adds really compete for
// one store that does not exist yet.
TEST_F(StationEditTest, AddsSideBySideLandWholeAndOfOneNameOneWins)
{
    const std::string store = m_settings;
    std::vector<std::unique_ptr<ChildProcess>> adds;
    for (int i = 0; i < PARALLEL_ADDS; ++i)
        adds.push_back(std::make_unique<ChildProcess>(QZHOST_PATH, Add("P" + std::to_string(i), i + 1, store),
                                                      m_folder, "add" + std::to_string(i)));
    // One name in several cases: the store matches names without case.
    const char* const spellings[SAME_NAME_ADDS] = { "Same", "same", "SAME", "sAme", "Same" };
    // Intervals 100 to 104 differ from the 1 to 10 of the other adds and from each other, so the
    // values in the store show which of the five wrote them.
    for (int i = 0; i < SAME_NAME_ADDS; ++i)
        adds.push_back(std::make_unique<ChildProcess>(QZHOST_PATH, Add(spellings[i], 100 + i, store), m_folder,
                                                      "same" + std::to_string(i)));
    for (int i = 0; i < PARALLEL_ADDS; ++i)
        EXPECT_EQ(adds[i]->Wait(), 0) << adds[i]->Err();
    int winner = -1;
    for (int i = 0; i < SAME_NAME_ADDS; ++i) {
        // The adds of one name follow the ten others in the vector, so number i of them is at 10 +
        // i.
        ChildProcess& same = *adds[PARALLEL_ADDS + i];
        const int status = same.Wait();
        if (status == 0) {
            EXPECT_EQ(winner, -1) << "two adds of one name both won";
            winner = i;
        } else {
            // A loser must fail for the right reason: a store reported as busy or unreadable would
            // not pass.
            EXPECT_EQ(status, 1);
            EXPECT_NE(same.Err().find("exists already"), std::string::npos) << same.Err();
        }
    }
    ASSERT_NE(winner, -1);

    const std::string exported = Export(store);
    for (int i = 0; i < PARALLEL_ADDS; ++i) {
        bool kept = false;
        EXPECT_TRUE(WholeOrGone(exported, "P" + std::to_string(i), i + 1, kept));
        EXPECT_TRUE(kept) << i;
    }
    bool kept = false;
    // Section compares with case, so the winner's own spelling is looked up along with its
    // interval: if the third add won, that is SAME with int:102 and M102. A mixture of two adds
    // would fail here.
    EXPECT_TRUE(WholeOrGone(exported, spellings[winner], 100 + winner, kept));
    EXPECT_TRUE(kept);
}

// Each host finds no store and sets up the demo station, so they race to create the same one. All
// must produce rows, whichever was first, and a single station may remain.
TEST_F(StationEditTest, FirstRunsSideBySideOnANewStoreAllStartOneDemo)
{
    std::vector<std::unique_ptr<ChildProcess>> hosts;
    for (int i = 0; i < FIRST_RUNS; ++i)
        hosts.push_back(
            StartHost({ "--demo", "--csv", Path("first" + std::to_string(i) + ".csv") }, "first" + std::to_string(i)));
    // Waits for a row from every host before any is stopped, so all of them have got through their
    // start while the others were alive.
    for (int i = 0; i < FIRST_RUNS; ++i)
        EXPECT_TRUE(WaitForRows(Path("first" + std::to_string(i) + ".csv"), "Demo", 1)) << hosts[i]->Err();
    for (auto& host : hosts) {
        EXPECT_EQ(host->Err().find("exists already"), std::string::npos) << host->Err();
        StopHost(*host, SIGTERM);
    }
    const Finished list = Qz({ "station", "list" });
    // rfind with position 0 looks only at the start of the text, so this asks whether the list
    // begins with the demo station; the line count below then rules out a second one.
    EXPECT_EQ(list.out.rfind("Demo: interval 10 s, probe sim:hmp243 4800/7e1, barometer sim:ptb220 9600/7e1", 0), 0u)
        << list.out;
    EXPECT_EQ(Count(list.out, "\n"), 1u) << list.out;
}

TEST_F(StationEditTest, ADeviceOfTwoStationsIsRefusedAtAddAndReportedByRun)
{
    Sim probe = StartPtySim("hmp243", "probe", {});
    const std::string alias = Path("alias");
    // A second path to the same device: comparing the names as text would miss it, so the refusal
    // below shows that both lead to one device.
    std::filesystem::create_symlink(probe.link, alias);
    ASSERT_EQ(Qz({ "station", "add", "First", "--probe", probe.link, "--interval", "1" }).status, 0);
    ASSERT_EQ(Qz({ "station", "add", "Healthy", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    for (const std::string& device : { probe.link, alias }) {
        const Finished refused = Qz({ "station", "add", "Second", "--probe", "sim:hmp243", "--barometer", device });
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("is used by station \"First\" already"), std::string::npos) << refused.err;
    }
    // Written past station add, as an import or a hand edit can.
    std::ofstream(Path("second.txt")) << "[Stations\\Second]\n\"Interval\" = int:1\n[Stations\\Second\\Probe]\n"
                                         "\"Device\" = string:\""
                                      << alias << "\"\n";
    // Import takes the station that add refused, which leaves it to run to notice the shared
    // device.
    ASSERT_EQ(Qz({ "settings", "import", Path("second.txt") }).status, 0);
    const std::string csv = Path("out.csv");
    auto host = StartHost({ "--csv", csv });
    // First keeps the device and Healthy has nothing to do with it; both must go on sampling
    // although Second cannot start.
    ASSERT_TRUE(WaitForRows(csv, "First", 3)) << host->Err();
    ASSERT_TRUE(WaitForRows(csv, "Healthy", 3)) << host->Err();
    StopHost(*host, SIGTERM, true);
    const std::string err = host->Err();
    // The message must name the device by the alias given to Second, and come once, not again on
    // some later attempt.
    EXPECT_EQ(Count(err, "station \"Second\" cannot start: the device \"" + alias + "\" is station \"First\"'s"), 1u)
        << err;
    EXPECT_TRUE(OfStation(ReadCsv(csv), "Second").empty());
}

struct BrokenStore {
    const char* name;
    bool folder;  // a folder where the file should be, else random bytes
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const BrokenStore& c, std::ostream* os) { *os << c.name; }

// Takes the helpers of StationEditTest and adds the parameter, which TEST_P needs; the tests of
// the base class are not run again for it.
class BrokenStoreTest : public StationEditTest, public testing::WithParamInterface<BrokenStore> {};

TEST_P(BrokenStoreTest, EveryCommandThatReadsTheStoreFailsAndSaysWhy)
{
    std::string bytes;
    if (GetParam().folder) {
        // A folder can be neither opened as a file nor replaced by simply writing one.
        ASSERT_TRUE(std::filesystem::create_directory(m_settings));
    } else {
        std::ifstream random("/dev/urandom", std::ios::binary);
        bytes.resize(8192);
        random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes[0] = 'x';  // never by chance the header of a store
        std::ofstream(m_settings, std::ios::binary) << bytes;
    }
    // Both readers and writers of the store are listed. The messages below use the first two words
    // of a command, so each entry needs at least two.
    const std::vector<Args> commands = { { "station", "list" },
                                         { "station", "add", "A", "--probe", "sim:hmp243" },
                                         { "station", "remove", "A" },
                                         { "settings", "list", "Stations" },
                                         { "settings", "get", "Stations\\A", "Interval" },
                                         { "settings", "export" },
                                         { "configure", "A" },
                                         { "run", "--quiet" } };
    for (const Args& command : commands) {
        const Finished result = Qz(command);
        EXPECT_EQ(result.status, 1) << command[0] << " " << command[1] << ": " << result.err;
        // The error must name the store's path, so that the user learns which file is at fault.
        EXPECT_NE(result.err.find(m_settings), std::string::npos) << command[0] << " " << command[1] << ": "
                                                                  << result.err;
    }
    if (!GetParam().folder) {
        // No command may repair, empty or recreate a file it could not read: the user's bytes must
        // be left as they were.
        EXPECT_EQ(qzhosttest::ReadFile(m_settings), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, BrokenStoreTest,
                         testing::Values(BrokenStore{ "RandomBytes", false }, BrokenStore{ "Folder", true }),
                         [](const testing::TestParamInfo<BrokenStore>& info) { return std::string(info.param.name); });

// Imports a station whose name and device both hold a line feed followed by what looks like a log
// line, and an escape sequence. Plain runs beside it to show that the host works on.
TEST_F(StationEditTest, NamesAndDevicesCannotForgeLogLinesOrColourTheTerminal)
{
    ASSERT_EQ(Qz({ "station", "add", "Plain", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    // Key elements and strings of the text form carry any byte.
    std::ofstream(Path("evil.txt"))
        << "[Stations\\S\xc3\xb8r%0A1999-01-01T00:00:00Z qzhost error: forged%1B[31m]\n"
           "\"Interval\" = int:1\n"
           "[Stations\\S\xc3\xb8r%0A1999-01-01T00:00:00Z qzhost error: forged%1B[31m\\Probe]\n"
           "\"Device\" = string:\"nowhere\\n1999-01-01T00:00:01Z qzhost error: device\\x1b[0m\"\n";
    ASSERT_EQ(Qz({ "settings", "import", Path("evil.txt") }).status, 0);
    const std::string csv = Path("out.csv");
    auto host = StartHost({ "--csv", csv });
    ASSERT_TRUE(WaitForRows(csv, "Plain", 2)) << host->Err();
    // Waits until the name has reached the log; without that, the checks for what must be absent
    // could pass on a log that never mentioned it.
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("forged") != std::string::npos; })) << host->Err();
    StopHost(*host, SIGTERM, true);

    const std::string err = host->Err();
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    for (const std::string& line : WholeLines(err)) {
        // The prefix stops before the last digit of the seconds, so it catches both the line
        // forged by the name, at 00Z, and the one forged by the device, at 01Z.
        EXPECT_NE(line.rfind("1999-01-01T00:00:0", 0), 0u) << "forged line: " << line;
    }
    // Printable UTF-8 stays readable; the line feed shows as its code.
    EXPECT_NE(err.find("S\xc3\xb8r\\x0a1999-01-01T00:00:00Z qzhost error: forged\\x1b[31m"), std::string::npos) << err;
}

// Asks for stations in the other case both when running and when removing. The rows still carry
// the stored spelling, a2, and b3 has none since only one station was asked for.
TEST_F(StationEditTest, StationNamesAreFoundInAnyCase)
{
    ASSERT_EQ(Qz({ "station", "add", "a2", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    ASSERT_EQ(Qz({ "station", "add", "b3", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    const std::string csv = Path("out.csv");
    auto host = StartHost({ "--csv", csv, "--station", "A2" });
    ASSERT_TRUE(WaitForRows(csv, "a2", 2)) << host->Err();
    StopHost(*host, SIGTERM);
    EXPECT_EQ(host->Err().find("not kept"), std::string::npos) << host->Err();
    EXPECT_TRUE(OfStation(ReadCsv(csv), "b3").empty());
    EXPECT_EQ(Qz({ "station", "remove", "B3" }).status, 0);
    EXPECT_EQ(Qz({ "station", "list" }).out.find("b3"), std::string::npos);
}

}  // namespace

}  // namespace e2erun
