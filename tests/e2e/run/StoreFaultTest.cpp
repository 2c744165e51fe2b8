// A running host whose settings store cannot be read when SIGHUP comes
// (written over in place, replaced by another file), and a burst of
// SIGHUPs: every station goes on without losing a sample, the fault is told
// once and its end once, and the host still stops at once.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RunFixture.h"

namespace e2erun {

namespace {

// Must agree with the interval given to every station in these tests, or MissedSamples would
// miscount.
constexpr int FAST_INTERVAL_S = 1;
const char* const UNREADABLE = "cannot be read, every station goes on";
const char* const READABLE_AGAIN = "can be read again";
const char* const READ_AGAIN = "settings store read again";

// Boundaries of a station's rows that are missing between its first and
// last row, judged by the samples' times.
int MissedSamples(const std::vector<Row>& rows, int interval)
{
    int missed = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        // The week term carries the count over a week's end: from second 604799 to second 0 of the
        // next week the gap is 0 - 604799 + 604800 = 1.
        const double gap = rows[i].gpsSeconds - rows[i - 1].gpsSeconds + (rows[i].week - rows[i - 1].week) * 604800.0;
        // Rounding absorbs small shifts in the sample times. A gap of 3.01 s at interval 1 rounds
        // to 3, which means 2 samples are missing between the two rows.
        missed += static_cast<int>(std::lround(gap / interval)) - 1;
    }
    return missed;
}

// The first leaves the same file with other contents, the second puts another file under the same
// path; a host that holds the store open can notice these differently.
enum class Fault { WRITTEN_OVER, REPLACED };

struct FaultCase {
    const char* name;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StoreFaultTest : public RunTest, public testing::WithParamInterface<FaultCase> {
protected:
    // ASSERT only leaves this function, so the test calls it within ASSERT_NO_FATAL_FAILURE to
    // stop as well when a station could not be added.
    void AddStations()
    {
        ASSERT_EQ(Qz({ "station", "add", "Healthy", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
        ASSERT_EQ(Qz({ "station", "add", "Other", "--probe", "sim:hmp243", "--barometer", "sim:ptb220", "--interval",
                       "1" })
                      .status,
                  0);
    }
    std::string Csv() const { return Path("out.csv"); }
    // SIGHUP, then waits until the host's log holds part count times.
    bool HangUp(ChildProcess& host, const std::string& part, size_t count)
    {
        // count is a total over the whole log so far, not since this signal, so a second reading
        // is awaited with 2.
        host.Signal(SIGHUP);
        return WaitUntil([&] { return Count(host.Err(), part) >= count; });
    }
};

// Breaks the store under a running host, hangs up twice, puts the store back and hangs up once
// more, with rows awaited in between. The log and the sample times are judged only after the host
// has stopped.
TEST_P(StoreFaultTest, EveryStationGoesOnAndTheFaultIsToldOnce)
{
    ASSERT_NO_FATAL_FAILURE(AddStations());
    auto host = StartHost({ "--csv", Csv() });
    ASSERT_TRUE(WaitForRows(Csv(), "Healthy", 2)) << host->Err();
    ASSERT_TRUE(WaitForRows(Csv(), "Other", 2)) << host->Err();

    const std::string saved = Path("saved.db");
    std::filesystem::copy_file(m_settings, saved);
    const size_t size = std::filesystem::file_size(m_settings);
    switch (GetParam().fault) {
    case Fault::WRITTEN_OVER: {
        // Mode r+b writes into the existing file without emptying it first, so a host that has it
        // open sees the bytes change in place.
        std::FILE* file = std::fopen(m_settings.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        // One byte longer than the store, so that no old byte survives and the size changes too.
        const std::string garbage(size + 1, 'Z');
        std::fwrite(garbage.data(), 1, garbage.size(), file);
        std::fclose(file);
        break;
    }
    case Fault::REPLACED:
        // A rename leaves an already open file usable under its new name, while the path now leads
        // to the host's own program, a real file that is not a store.
        std::filesystem::rename(m_settings, Path("moved.db"));
        std::filesystem::copy_file(QZHOST_PATH, m_settings);
        break;
    }
    // Two readings of the unreadable store: one line for both.
    ASSERT_TRUE(HangUp(*host, UNREADABLE, 1)) << host->Err();
    const size_t rows = OfStation(ReadCsv(Csv()), "Healthy").size();
    ASSERT_TRUE(HangUp(*host, "SIGHUP: ", 2)) << host->Err();
    // Counted from the rows seen after the first failed reading, so these three must have been
    // sampled while the store was unreadable.
    ASSERT_TRUE(WaitForRows(Csv(), "Healthy", rows + 3)) << host->Err();
    // copy_file fails when its target exists, so the broken file has to go first.
    std::filesystem::remove(m_settings);
    std::filesystem::copy_file(saved, m_settings);
    ASSERT_TRUE(HangUp(*host, READ_AGAIN, 1)) << host->Err();
    ASSERT_TRUE(WaitForRows(Csv(), "Healthy", rows + 5)) << host->Err();

    host->Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("SIGTERM: stopping") != std::string::npos; },
                          std::chrono::seconds(1)))
        << host->Err();
    StopHost(*host, SIGTERM, true);

    const std::string err = host->Err();
    EXPECT_EQ(Count(err, UNREADABLE), 1u) << err;
    EXPECT_EQ(Count(err, READABLE_AGAIN), 1u) << err;
    EXPECT_EQ(Count(err, "removed; stopping"), 0u) << err;
    // The one error line is the fault itself; any other would mean that a station suffered from
    // it.
    EXPECT_EQ(Count(err, " error: "), 1u) << err;
    const std::vector<Row> all = ReadCsv(Csv());
    for (const char* station : { "Healthy", "Other" }) {
        const std::vector<Row> rows = OfStation(all, station);
        EXPECT_EQ(MissedSamples(rows, FAST_INTERVAL_S), 0) << station;
        EXPECT_GE(rows.size(), 5u) << station;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreFaultTest,
                         testing::Values(FaultCase{ "WrittenOver", Fault::WRITTEN_OVER },
                                         FaultCase{ "Replaced", Fault::REPLACED }),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

class HangUpBurstTest : public RunTest {};

constexpr int BURST_STATIONS = 50;
constexpr int BURST_SIGNALS = 100;
constexpr std::chrono::milliseconds BURST_GAP{ 12 };  // 100 in 1.2 s

TEST_F(HangUpBurstTest, ABurstOfSighupsCostsNoSampleAndAStopIsAnsweredAtOnce)
{
    std::string text = "[Stations]\n";
    for (int i = 0; i < BURST_STATIONS; ++i) {
        // The bracket is left open so that the same text can be closed as the station's key or
        // continued to its Probe key. Names run from S100 to S149.
        const std::string key = "[Stations\\S" + std::to_string(100 + i);
        text += key + "]\n\"Interval\" = int:1\n\"Add Barometer\" = bool:false\n\"Name of Connection\" = string:\"\"\n" +
                key + "\\Probe]\n\"Device\" = string:\"sim:hmp243\"\n";
    }
    const std::string import = Path("stations.txt");
    std::ofstream(import) << text;
    ASSERT_EQ(Qz({ "settings", "import", import }).status, 0);
    const std::string csv = Path("out.csv");
    auto host = StartHost({ "--csv", csv });
    // Two rows from each of the fifty stations show that all are sampling before the burst begins.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<Row> rows = ReadCsv(csv);
        for (int i = 0; i < BURST_STATIONS; ++i)
            if (OfStation(rows, "S" + std::to_string(100 + i)).size() < 2)
                return false;
        return true;
    })) << host->Err();

    for (int i = 0; i < BURST_SIGNALS; ++i) {
        host->Signal(SIGHUP);
        std::this_thread::sleep_for(BURST_GAP);
    }
    // Follows the last SIGHUP after a single gap, so the stop may arrive while readings are still
    // due and must not have to wait for them.
    host->Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("SIGTERM: stopping") != std::string::npos; },
                          std::chrono::seconds(1)))
        << host->Err();
    StopHost(*host, SIGTERM);

    const std::string err = host->Err();
    // No more readings than SIGHUPs: those that came while one was under
    // way were taken together by one more.
    EXPECT_GE(Count(err, READ_AGAIN), 1u) << err;
    EXPECT_LE(Count(err, READ_AGAIN), Count(err, "SIGHUP: "));
    EXPECT_LE(Count(err, "SIGHUP: "), static_cast<size_t>(BURST_SIGNALS));
    // The store did not change during the burst, so no reading may restart a station.
    EXPECT_EQ(Count(err, "changed; restarting"), 0u) << err;
    const std::vector<Row> all = ReadCsv(csv);
    for (int i = 0; i < BURST_STATIONS; ++i) {
        const std::string station = "S" + std::to_string(100 + i);
        EXPECT_EQ(MissedSamples(OfStation(all, station), FAST_INTERVAL_S), 0) << station;
    }
}

}  // namespace

}  // namespace e2erun
