// The operator's tools on a running host: the service path on an empty
// store, qzhost status, station set followed by SIGHUP, and RINEX files
// read back by an independent column checker.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RinexChecker.h"
#include "RunFixture.h"

namespace e2erun {
namespace {

class OperatorTest : public RunTest {
protected:
    // Gives bare file names, sorted because a directory iterator promises no order.
    std::vector<std::string> RinexFiles(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Adds one non-fatal failure for each broken rule, so a single run lists them all.
    void ExpectRulesKept(const std::string& folder, const std::string& name, int version)
    {
        const RinexCheck check = CheckRinexFile(folder, name, version);
        for (const std::string& fault : check.faults)
            ADD_FAILURE() << fault;
    }
};

// A datagram socket in the test's folder that stands in for systemd's.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path)
    {
        // Non-blocking, so Said can empty the queue and return; close-on-exec, so the host started
        // later does not inherit this end.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the field holds keeps the terminating zero of the cleared
        // address.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Binding creates the socket file, so the object must exist before the host that is to
        // write to it.
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~NotifySocket() { ::close(m_fd); }
    // Everything said so far, one message per line.
    const std::string& Said()
    {
        char buffer[512];
        // Each recv takes one datagram, and the loop ends when the queue is empty and recv returns
        // -1. The text is kept between calls, so a message drained while waiting for another can
        // still be checked later.
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
            m_said.append(buffer, static_cast<size_t>(n)).push_back('\n');
        return m_said;
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::string m_said;
};

// The files the process has mapped, one per line as /proc gives them.
std::string Mapped(pid_t pid)
{
    // Shows the mappings at this moment. A process that has gone yields an empty string, so call
    // it while the host runs.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

// What only the optional parts pull in: TLS, the HTTP library, the
// broker's client, systemd's library, curses.
const char* const OPTIONAL_LIBRARIES[] = { "libcrypto.so", "libssl.so",     "libcpp-httplib.so", "libmosquitto.so",
                                           "libsystemd.so", "libncursesw.so", "qzhost-mqtt.so",    "qzhost-http.so",
                                           "qzhost-terminal.so" };

// Runs the host twice on the same store, first with the CSV output alone and then with the status
// page, and compares what each process has mapped. NOTIFY_SOCKET is cleared first because the host
// inherits the environment, and with it set libsystemd would be loaded too.
TEST_F(OperatorTest, ARunMapsTheOptionalPartsOnlyWhenAskedFor)
{
    ASSERT_EQ(Qz({ "station", "add", "North", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    ::unsetenv("NOTIFY_SOCKET");
    {
        auto host = StartHost({ "--csv", Path("plain.csv") }, "plain");
        // A written row shows that the host is past its start and sampling, so the map is that of
        // a working run.
        ASSERT_TRUE(WaitForRows(Path("plain.csv"), "North", 1)) << host->Err();
        const std::string maps = Mapped(host->Pid());
        for (const char* library : OPTIONAL_LIBRARIES)
            EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
        StopHost(*host, SIGTERM);
    }
    {
        // Port 0 lets the system pick a free one. This run must map the HTTP feature and its
        // library but still not the MQTT client: asking for one part does not bring in another.
        auto host = StartHost({ "--csv", Path("page.csv"), "--http", "127.0.0.1:0" }, "page");
        ASSERT_TRUE(WaitForRows(Path("page.csv"), "North", 1)) << host->Err();
        const std::string maps = Mapped(host->Pid());
        EXPECT_NE(maps.find("/qzhost-http.so"), std::string::npos) << maps;
        EXPECT_NE(maps.find("libcpp-httplib.so"), std::string::npos) << maps;
        EXPECT_EQ(maps.find("libmosquitto.so"), std::string::npos) << maps;
        StopHost(*host, SIGTERM);
    }
}

// A copy of qzhost with no feature beside it says which one it misses.
TEST_F(OperatorTest, AMissingPartStopsTheRunThatAsksForIt)
{
    // Only the program is copied and no lib folder is made beside bin, so each feature is missing
    // from the place where the copy looks, ../lib relative to itself.
    std::filesystem::create_directories(Path("bin"));
    std::filesystem::copy_file(QZHOST_PATH, Path("bin/qzhost"));
    ASSERT_EQ(Qz({ "station", "add", "North", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    // Each case pairs a command with the words its error must contain: who needed the part, then
    // the path that was tried. Nothing has to listen on the MQTT port, as the run is expected to
    // end at the load.
    const struct {
        Args args;
        std::string said;
    } cases[] = {
        { { "run", "--http", "127.0.0.1:0" }, "the status page: cannot load \"" + Path("bin/../lib/qzhost-http.so") },
        { { "run", "--mqtt", "mqtt://127.0.0.1:1/weather" },
          "the station network: cannot load \"" + Path("bin/../lib/qzhost-mqtt.so") },
        { { "collect", "--mqtt", "mqtt://127.0.0.1:1/weather", "--csv", Path("archive.csv") },
          "collect: cannot load \"" + Path("bin/../lib/qzhost-mqtt.so") },
        { { "configure", "North" }, "configure: cannot load \"" + Path("bin/../lib/qzhost-terminal.so") },
    };
    for (const auto& c : cases) {
        Args args = c.args;
        // Every case uses the test's own store, where North exists, so the missing part is what
        // stops the command and not a missing station.
        args.insert(args.end(), { "--settings", m_settings });
        // Runs the copy and not QZHOST_PATH, whose features may well be found.
        const Finished run = qzhosttest::RunToEnd(Path("bin/qzhost"), args, m_folder);
        EXPECT_EQ(run.status, 1) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// Follows one host from an empty store to a sampling station without a restart, reading on the
// notify socket what it tells systemd at each stage. The two variables are set only around the
// start: the host takes its copy then, and the qzhost commands run later must not inherit them.
// The watchdog time is in microseconds, so 400000 asks for a sign of life within 0.4 s and the
// wait below stays short.
TEST_F(OperatorTest, EmptyStoreWithoutATerminalWaitsForAStationAndTellsSystemd)
{
    // Bound before the host starts, so that its first message finds a receiver.
    NotifySocket notify(Path("notify"));
    ::setenv("NOTIFY_SOCKET", Path("notify").c_str(), 1);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    auto host = StartHost({ "--csv", Path("out.csv") });
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");

    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("waiting for one") != std::string::npos; })) << host->Err();
    EXPECT_NE(host->Err().find("qzhost station add NAME --probe DEVICE --settings " + m_settings), std::string::npos)
        << host->Err();
    ASSERT_TRUE(WaitUntil([&] { return notify.Said().find("WATCHDOG=1") != std::string::npos; })) << notify.Said();
    // Said puts a line break after each message, so this text matches whether the two lines came
    // in one datagram or in two that followed each other.
    EXPECT_NE(notify.Said().find("READY=1\nSTATUS=0 stations running"), std::string::npos) << notify.Said();
    // Opened for the notify socket alone.
    EXPECT_NE(Mapped(host->Pid()).find("libsystemd.so"), std::string::npos);
    // No simulated station was made: nothing of it reaches an archive.
    EXPECT_EQ(Qz({ "station", "list" }).out, "");
    EXPECT_EQ(host->Err().find("Demo"), std::string::npos) << host->Err();

    ASSERT_EQ(Qz({ "station", "add", "North", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    // The station was added to the store by another process; SIGHUP makes the running host read it
    // again, and the row that follows shows that the station was started.
    host->Signal(SIGHUP);
    ASSERT_TRUE(WaitForRows(Path("out.csv"), "North", 1)) << host->Err();
    EXPECT_NE(notify.Said().find("RELOADING=1"), std::string::npos) << notify.Said();
    EXPECT_NE(notify.Said().find("STATUS=1 stations running"), std::string::npos) << notify.Said();
    StopHost(*host, SIGTERM);
    // The datagram waits in this socket's queue, so it can be read after the host has ended.
    EXPECT_NE(notify.Said().find("STOPPING=1"), std::string::npos) << notify.Said();
}

// North has a barometer and South has none, so one run covers both forms of a line: with a
// pressure and without.
TEST_F(OperatorTest, StatusShowsEveryStationOfTheRunningHost)
{
    ASSERT_EQ(Qz({ "station", "add", "North", "--probe", "sim:hmp243", "--barometer", "sim:ptb220", "--interval", "1" })
                  .status,
              0);
    ASSERT_EQ(Qz({ "station", "add", "South", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    auto host = StartHost({ "--csv", Path("out.csv") });
    // Waits for both stations, so that each has a last sample to show.
    ASSERT_TRUE(WaitForRows(Path("out.csv"), "North", 1) && WaitForRows(Path("out.csv"), "South", 1)) << host->Err();

    const Finished table = Qz({ "status" });
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = WholeLines(table.out);
    // The heading and one line for each of the two stations.
    ASSERT_EQ(lines.size(), 3u) << table.out;
    // rfind with position 0 looks at the start of the string only, so a result of 0 means that the
    // line begins with this text.
    EXPECT_EQ(lines[0].rfind("STATION  STATE    DEVICE      LAST SAMPLE", 0), 0u) << table.out;
    EXPECT_EQ(lines[1].rfind("North    running  sim:hmp243  T ", 0), 0u) << table.out;
    EXPECT_EQ(lines[2].rfind("South    running  sim:hmp243  T ", 0), 0u) << table.out;
    EXPECT_NE(lines[1].find(" hPa "), std::string::npos) << table.out;
    EXPECT_EQ(lines[2].find("hPa"), std::string::npos) << table.out;
    // Right-aligned counts end in one column.
    EXPECT_EQ(lines[0].size(), lines[1].size()) << table.out;
    EXPECT_EQ(lines[0].size(), lines[2].size()) << table.out;

    const Finished json = Qz({ "status", "--json" });
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_NE(json.out.find("{\"station\":\"North\",\"state\":\"running\",\"device\":\"sim:hmp243\",\"barometer\":\"running\""),
              std::string::npos)
        << json.out;
    // South's missing pressure must be an explicit null, not a zero or a key left out.
    EXPECT_NE(json.out.find("\"pressure_hpa\":null"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"lost\":0,\"unanswered_polls\":0"), std::string::npos) << json.out;

    StopHost(*host, SIGTERM);
    // The store still holds both stations, so this failure comes from the host being gone and not
    // from an empty list.
    const Finished gone = Qz({ "status" });
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("qzhost: status: no host runs on " + m_settings), std::string::npos) << gone.err;
}

// Changes a station under a running host and checks that the day's RINEX file ends up with one
// header that fits the new setup while the earlier records stay. The order matters: samples
// without pressure must exist before the change, and samples with pressure must follow it before
// the host stops.
TEST_F(OperatorTest, StationSetThenHangUpRestartsTheStationAndRewritesTheDaysHeader)
{
    ASSERT_EQ(Qz({ "station", "add", "North", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    auto host = StartHost({ "--csv", Path("out.csv"), "--rinex", Path("rinex") });
    // These two rows are taken without a barometer and later become the records with a blank
    // pressure.
    ASSERT_TRUE(WaitForRows(Path("out.csv"), "North", 2)) << host->Err();

    // Writes to the store only; the running host takes the change up at the SIGHUP below.
    const Finished set = Qz({ "station", "set", "North", "--barometer", "sim:ptb220", "--position",
                              "4027893.8,307045.6,4919475.1,342.5", "--run-by", "Met Office" });
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("North: interval 1 s, probe sim:hmp243 4800/7e1, barometer sim:ptb220"), std::string::npos)
        << set.out;
    host->Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("\"North\" changed; restarting") != std::string::npos; }))
        << host->Err();
    // Waits for the newest row to carry a pressure, which shows that the restarted station reads
    // its barometer. The check for no rows comes first because back() on an empty vector is
    // undefined.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<Row> rows = OfStation(ReadCsv(Path("out.csv")), "North");
        return !rows.empty() && rows.back().pressure.has_value();
    })) << host->Err();
    StopHost(*host, SIGTERM);

    // One file for the day, its header as the station is now, the earlier
    // records with a blank pressure.
    const std::vector<std::string> files = RinexFiles(Path("rinex"));
    ASSERT_EQ(files.size(), 1u);
    // The host was started without --rinex-version, so this also pins version 3 as the default.
    ExpectRulesKept(Path("rinex"), files[0], 3);
    const std::string text = qzhosttest::ReadFile(Path("rinex") + "/" + files[0]);
    // The position comes back as four fields of 14 columns with four decimals: 342.5 from the
    // command line is written as 342.5000 after six spaces.
    EXPECT_NE(text.find("  4027893.8000   307045.6000  4919475.1000      342.5000 PR SENSOR POS XYZ/H"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Met Office"), std::string::npos) << text;
    // A second header would mean that the new one was appended and not put in place of the old.
    EXPECT_EQ(Count(text, "END OF HEADER"), 1u) << text;
    const std::vector<RinexRecord> records = ReadRinex(Path("rinex"));
    // Two records from before the change and at least one after it. The first must lack a pressure
    // and the last must have one.
    ASSERT_GE(records.size(), 3u);
    EXPECT_FALSE(records.front().pressure.has_value());
    EXPECT_TRUE(records.back().pressure.has_value());
    EXPECT_NE(host->Err().find("rewritten with the station's new header"), std::string::npos) << host->Err();
}

// Adds the RINEX version as a parameter to the operator fixture, so the same test runs once for
// each format.
class RinexColumns : public OperatorTest, public testing::WithParamInterface<int> {};

// Two stations whose names both begin with "Nort" must end up in two files, each with its own
// marker, observation types and file name, in either version of the format.
TEST_P(RinexColumns, TwoStationsOfOneMarkerPrefixWriteFilesOfTheirOwn)
{
    const int version = GetParam();
    ASSERT_EQ(Qz({ "station", "add", "North1", "--probe", "sim:hmp243", "--barometer", "sim:ptb220", "--interval",
                   "1" })
                  .status,
              0);
    // North2 would share North1's file: refused until it has a site id of its own.
    const Finished shared = Qz({ "station", "add", "North2", "--probe", "sim:hmp243", "--interval", "1" });
    // A refusal exits with 2, unlike the 1 of a run or status that fails. The same command
    // succeeds below once it carries a site id.
    EXPECT_EQ(shared.status, 2);
    EXPECT_NE(shared.err.find("shares its first four characters with station \"North1\""), std::string::npos)
        << shared.err;
    ASSERT_EQ(
        Qz({ "station", "add", "North2", "--probe", "sim:hmp243", "--interval", "1", "--site-id", "NRT200DEU" }).status,
        0);

    auto host = StartHost({ "--csv", Path("out.csv"), "--rinex", Path("rinex"), "--rinex-version",
                            std::to_string(version) });
    ASSERT_TRUE(WaitForRows(Path("out.csv"), "North1", 2) && WaitForRows(Path("out.csv"), "North2", 2)) << host->Err();
    StopHost(*host, SIGTERM);

    const std::vector<std::string> files = RinexFiles(Path("rinex"));
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& name : files) {
        // Puts the file name into each failure message of this round, since both files go through
        // the same checks.
        SCOPED_TRACE(name);
        const RinexCheck check = CheckRinexFile(Path("rinex"), name, version);
        for (const std::string& fault : check.faults)
            ADD_FAILURE() << fault;
        // Two rows of each station were seen in the CSV before the stop, so each file must hold at
        // least as many records.
        EXPECT_GE(check.records, 2);
        // The marker inside the file tells which station it belongs to, and the expected types and
        // name follow from that. This way a file with the right name but the other station's
        // content fails.
        const bool first = check.marker == "North1";
        EXPECT_TRUE(first || check.marker == "North2") << check.marker;
        // Only North1 has a barometer, so only its file may list PR.
        EXPECT_EQ(check.types, first ? std::vector<std::string>({ "PR", "TD", "HR" })
                                     : std::vector<std::string>({ "TD", "HR" }));
        // Version 3 names begin with the nine-character site id: NRT200DEU as given for North2,
        // and NORT00XXX for North1, which was given none. The 01S in the name matches the 1 s
        // interval.
        if (version == 3) {
            EXPECT_EQ(name.rfind(first ? "NORT00XXX_R_" : "NRT200DEU_R_", 0), 0u);
            EXPECT_NE(name.find("_01D_01S_MM.rnx"), std::string::npos);
        } else {
            // Version 2 names keep only the first four characters in lower case, so NRT200DEU
            // becomes nrt2 and North1 becomes nort.
            EXPECT_EQ(name.rfind(first ? "nort" : "nrt2", 0), 0u);
        }
    }
}

// The generator names the runs v2 and v3, so a failing format can be read from the test's name.
INSTANTIATE_TEST_SUITE_P(Versions, RinexColumns, testing::Values(2, 3),
                         [](const testing::TestParamInfo<int>& info) { return "v" + std::to_string(info.param); });

}  // namespace
}  // namespace e2erun
