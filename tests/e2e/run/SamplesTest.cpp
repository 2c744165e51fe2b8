// A station on two instrument-sim ptys through the real qzhost: what the
// sinks hold against what the seeded simulators answered, a barometer that
// goes quiet, a barometer switched on SIGHUP, and clean stops.
#include <signal.h>
#include <unistd.h>

#include <cmath>

#include "RunFixture.h"
#include "SimAnswers.h"

namespace e2erun {

namespace {

constexpr std::uint64_t PROBE_SEED = 5;
constexpr std::uint64_t BAROMETER_SEED = 7;
constexpr std::uint64_t OTHER_BAROMETER_SEED = 11;
constexpr int ANSWERS = 400;  // more than any test polls
constexpr int SECONDS_PER_DAY = 86400;
constexpr double SECONDS_PER_WEEK = 604800.0;
constexpr int STATION_INTERVAL_S = 1;
// F7.1 in RINEX; a little more for the binary value.
constexpr double RINEX_ROUNDING = 0.05 + 1e-6;
// The probe answers later than the barometer, so that a sample carries
// the pressure of its own interval.
const Args PROBE_OPTIONS = { "--seed", std::to_string(PROBE_SEED), "--delay-ms", "300" };

std::vector<ProbeAnswer> ProbeValues(const std::vector<Row>& rows)
{
    std::vector<ProbeAnswer> values;
    for (const Row& row : rows)
        values.push_back({ row.humidity, row.temperature });
    return values;
}

// The pressures of the rows that have one, and those rows' indexes.
std::vector<double> Pressures(const std::vector<Row>& rows, size_t from, size_t to, std::vector<size_t>* at = nullptr)
{
    std::vector<double> values;
    for (size_t i = from; i < to && i < rows.size(); ++i) {
        if (rows[i].pressure) {
            values.push_back(*rows[i].pressure);
            if (at)
                at->push_back(i);
        }
    }
    return values;
}

std::optional<std::vector<int>> MatchPressures(const std::vector<double>& values, std::uint64_t seed,
                                               std::string& why)
{
    return MatchInOrder<double>(values, PressureAnswers(seed, ANSWERS), SamePressure, 0, 2, why);
}

class SamplesTest : public RunTest {
protected:
    void StartStation(const std::string& barometerSeed, Args barometerOptions = {})
    {
        m_probe = StartPtySim("hmp243", "probe", PROBE_OPTIONS);
        barometerOptions.insert(barometerOptions.begin(), { "--seed", barometerSeed });
        m_barometer = StartPtySim("ptb220", "barometer", barometerOptions);
        const Finished added = Qz({ "station", "add", "North", "--probe", m_probe.link, "--barometer",
                                    m_barometer.link, "--interval", std::to_string(STATION_INTERVAL_S) });
        ASSERT_EQ(added.status, 0) << added.err;
    }
    Args Sinks() const { return { "--csv", Path("out.csv"), "--jsonl", Path("out.jsonl"), "--rinex", Path("rinex") }; }
    std::vector<Row> Rows() const { return ReadCsv(Path("out.csv")); }
    size_t RowsWithPressure() const { return Pressures(Rows(), 0, SIZE_MAX).size(); }

    Sim m_probe, m_barometer;
};

void ExpectSameRows(const std::vector<Row>& csv, const std::vector<Row>& jsonl)
{
    ASSERT_EQ(csv.size(), jsonl.size());
    for (size_t i = 0; i < csv.size(); ++i) {
        EXPECT_EQ(csv[i].utc, jsonl[i].utc) << i;
        EXPECT_EQ(csv[i].week, jsonl[i].week) << i;
        EXPECT_EQ(csv[i].gpsSeconds, jsonl[i].gpsSeconds) << i;
        EXPECT_EQ(csv[i].station, jsonl[i].station) << i;
        EXPECT_EQ(csv[i].temperature, jsonl[i].temperature) << i;
        EXPECT_EQ(csv[i].humidity, jsonl[i].humidity) << i;
        EXPECT_EQ(csv[i].pressure, jsonl[i].pressure) << i;
    }
}

void ExpectRinexHolds(const std::vector<RinexRecord>& rinex, const std::vector<Row>& rows)
{
    ASSERT_EQ(rinex.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const long long second = std::llround(rows[i].gpsSeconds);
        EXPECT_EQ(rinex[i].secondOfDay, second % SECONDS_PER_DAY) << i << " at " << rows[i].gpsSeconds;
        EXPECT_NEAR(rinex[i].temperature, rows[i].temperature, RINEX_ROUNDING) << i;
        EXPECT_NEAR(rinex[i].humidity, rows[i].humidity, RINEX_ROUNDING) << i;
        ASSERT_EQ(rinex[i].pressure.has_value(), rows[i].pressure.has_value()) << i;
        if (rows[i].pressure) {
            EXPECT_NEAR(*rinex[i].pressure, *rows[i].pressure, RINEX_ROUNDING) << i;
        }
    }
}

TEST_F(SamplesTest, SinksHoldWhatTheSimulatorsAnswered)
{
    constexpr size_t SAMPLES = 5;
    ASSERT_NO_FATAL_FAILURE(StartStation(std::to_string(BAROMETER_SEED)));
    auto host = StartHost(Sinks());
    ASSERT_TRUE(WaitForRows(Path("out.csv"), "North", SAMPLES)) << host->Err();
    StopHost(*host, SIGTERM);

    const std::vector<Row> rows = Rows();
    ExpectSameRows(rows, ReadJsonl(Path("out.jsonl")));
    ExpectRinexHolds(ReadRinex(Path("rinex")), rows);

    // Every sample is the probe's next answer: none lost, none twice.
    std::string why;
    const auto probe =
        MatchInOrder<ProbeAnswer>(ProbeValues(rows), ProbeAnswers(PROBE_SEED, ANSWERS), SameProbe, 1, 1, why);
    ASSERT_TRUE(probe) << why;

    // The barometer answers before the probe, so every sample has its
    // pressure, starting with the barometer's first answer.
    for (const Row& row : rows)
        EXPECT_TRUE(row.pressure) << row.utc;
    const auto pressure = MatchPressures(Pressures(rows, 0, rows.size()), BAROMETER_SEED, why);
    ASSERT_TRUE(pressure) << why;
    EXPECT_EQ(pressure->front(), 0);

    // One sample per interval, stamped with the poll tick nearest its
    // whole-second boundary (the tick's fraction stays; RINEX rounds it),
    // no boundary twice. A late tick moves the later ones on, so a boundary
    // may be passed over under load: that is not asserted.
    for (size_t i = 1; i < rows.size(); ++i) {
        const double step = rows[i].gpsSeconds - rows[i - 1].gpsSeconds;
        EXPECT_GT(step, 0.5) << i;
        EXPECT_LT(step, 1.5) << i;
        EXPECT_GT(std::llround(rows[i].gpsSeconds), std::llround(rows[i - 1].gpsSeconds)) << i;
    }
}

// How the barometer goes quiet: it stops answering, or its simulator dies.
enum class Quiet { SILENT, KILLED };

class QuietBarometerTest : public SamplesTest, public testing::WithParamInterface<Quiet> {};

TEST_P(QuietBarometerTest, PressureGoesMissingAfterThreeIntervals)
{
    constexpr long ANSWERED = 3;
    constexpr size_t MISSING_SEEN = 4;
    const bool silent = GetParam() == Quiet::SILENT;
    ASSERT_NO_FATAL_FAILURE(StartStation(std::to_string(BAROMETER_SEED),
                                         silent ? Args{ "--silent-after", std::to_string(ANSWERED) } : Args{}));
    auto host = StartHost(Sinks());
    ASSERT_TRUE(WaitUntil([&] { return RowsWithPressure() >= ANSWERED; })) << host->Err();
    if (!silent) {
        // The link goes first, as a pulled adapter's does: the tty's number
        // is free for another process's pty once the simulator is gone.
        ASSERT_EQ(unlink(m_barometer.link.c_str()), 0);
        m_barometer.process->Signal(SIGKILL);
        m_barometer.process->Wait();
    }
    const auto missingAtEnd = [&] {
        const std::vector<Row> rows = Rows();
        size_t n = 0;
        for (auto it = rows.rbegin(); it != rows.rend() && !it->pressure; ++it)
            ++n;
        return n >= MISSING_SEEN;
    };
    ASSERT_TRUE(WaitUntil(missingAtEnd)) << host->Err();
    StopHost(*host, SIGTERM);

    const std::vector<Row> rows = Rows();
    ExpectSameRows(rows, ReadJsonl(Path("out.jsonl")));
    ExpectRinexHolds(ReadRinex(Path("rinex")), rows);

    std::vector<size_t> at;
    const std::vector<double> pressures = Pressures(rows, 0, rows.size(), &at);
    std::string why;
    const auto answer = MatchPressures(pressures, BAROMETER_SEED, why);
    ASSERT_TRUE(answer) << why;
    if (silent) {
        EXPECT_EQ(answer->back(), ANSWERED - 1);
    }
    // No gap before the end: the pressure turns missing once, for good.
    const size_t last = at.back();
    ASSERT_EQ(at.size(), last - at.front() + 1);
    // The last answer is shown from its own interval on, while it is younger
    // than three intervals: the third interval after it may or may not still
    // show it, by how the barometer's poll lies against the probe's. Counted
    // in intervals of sample time rather than rows, since a loaded machine
    // may skip a poll and so a row.
    size_t first = last;
    while (first > at.front() && (*answer)[first - 1 - at.front()] == answer->back())
        --first;
    const auto gpsTime = [&](size_t row) { return rows[row].week * SECONDS_PER_WEEK + rows[row].gpsSeconds; };
    const auto intervalsAfterFirst = [&](size_t row) {
        return std::lround((gpsTime(row) - gpsTime(first)) / STATION_INTERVAL_S);
    };
    ASSERT_LT(last + 1, rows.size());
    EXPECT_GE(intervalsAfterFirst(last + 1), 3) << "turned missing at row " << last + 1;
    EXPECT_LE(intervalsAfterFirst(last), 3) << "turned missing at row " << last + 1;

    const std::string err = host->Err();
    // A dead simulator is a lost connection, told once; a silent one is not.
    EXPECT_EQ(Count(err, "lost"), silent ? 0u : 1u) << err;
}

INSTANTIATE_TEST_SUITE_P(Ways, QuietBarometerTest, testing::Values(Quiet::SILENT, Quiet::KILLED),
                         [](const testing::TestParamInfo<Quiet>& info) {
                             return info.param == Quiet::SILENT ? std::string("Silent") : std::string("Killed");
                         });

TEST_F(SamplesTest, HangUpBringsTheNewBarometersPressures)
{
    constexpr size_t BEFORE = 3;
    constexpr size_t AFTER = 4;
    ASSERT_NO_FATAL_FAILURE(StartStation(std::to_string(BAROMETER_SEED)));
    Sim other = StartPtySim("ptb220", "other-barometer", { "--seed", std::to_string(OTHER_BAROMETER_SEED) });
    auto host = StartHost(Sinks());
    ASSERT_TRUE(WaitUntil([&] { return RowsWithPressure() >= BEFORE; })) << host->Err();

    const Finished set =
        Qz({ "settings", "set", "Stations\\North\\Barometer Connections\\Barometer", "Device", other.link });
    ASSERT_EQ(set.status, 0) << set.err;
    host->Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("\"North\" changed; restarting") != std::string::npos; }))
        << host->Err();
    const size_t switched = Rows().size();
    ASSERT_TRUE(WaitUntil([&] { return RowsWithPressure() >= switched + AFTER; })) << host->Err();
    StopHost(*host, SIGTERM);

    const std::vector<Row> rows = Rows();
    ExpectSameRows(rows, ReadJsonl(Path("out.jsonl")));
    // The probe goes on through the restart: its answers in order, none
    // twice (an answer under way at the restart may be lost).
    std::string why;
    const auto probe =
        MatchInOrder<ProbeAnswer>(ProbeValues(rows), ProbeAnswers(PROBE_SEED, ANSWERS), SameProbe, 1, 2, why);
    ASSERT_TRUE(probe) << why;

    // The pressures are the first barometer's answers, then the other's
    // from its first on.
    bool split = false;
    for (size_t s = 1; s <= rows.size() && !split; ++s) {
        const std::vector<double> after = Pressures(rows, s, rows.size());
        const auto first = MatchPressures(Pressures(rows, 0, s), BAROMETER_SEED, why);
        const auto second = MatchPressures(after, OTHER_BAROMETER_SEED, why);
        split = first && second && after.size() >= AFTER && second->front() == 0;
    }
    EXPECT_TRUE(split) << "no row splits the pressures into the two barometers' answers";
    // Recognisably the other's: the first alone did not answer them.
    EXPECT_FALSE(MatchPressures(Pressures(rows, 0, rows.size()), BAROMETER_SEED, why));
}

// A stop while answers are under way: both instruments answer only after
// the next poll, in two pieces, so a stop always finds bytes in flight.
class StopSignalTest : public SamplesTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, StopsCleanlyWithAnswersUnderWay)
{
    const Args late = { "--delay-ms", "1500", "--split" };
    m_probe = StartPtySim("hmp243", "probe", late);
    m_barometer = StartPtySim("ptb220", "barometer", late);
    ASSERT_EQ(Qz({ "station", "add", "North", "--probe", m_probe.link, "--barometer", m_barometer.link, "--interval",
                   "1" })
                  .status,
              0);
    auto host = StartHost(Sinks());
    ASSERT_TRUE(WaitUntil([&] { return RowsWithPressure() >= 2; })) << host->Err();
    StopHost(*host, GetParam());
    EXPECT_EQ(Count(host->Err(), "stopping"), 1u) << host->Err();
    ExpectSameRows(Rows(), ReadJsonl(Path("out.jsonl")));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Term") : std::string("Int");
                         });

}  // namespace

}  // namespace e2erun
