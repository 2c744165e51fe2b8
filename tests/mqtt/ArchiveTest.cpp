// The collector's archive: repeats give no second row, in one run and
// across a restart that reads the last epochs back from the files.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestFiles.h"
#include "collect/Archive.h"
#include "collect/Collector.h"
#include "mqtt/Payload.h"
#include "mqtt/Topic.h"

namespace {

using qzcollect::Archive;
using qzcollect::ArchiveOptions;
using qzhost::Sample;
using qzhost::test::Lines;
using qzhost::test::ReadFile;
using qzhost::test::TempDir;

// This is 16203 x 86400 + 60800, so it lies 60800 s into its day, and the few seconds that the
// tests add cross no midnight.
constexpr double T0 = 1400000000.0;  // GPS seconds, mid-day

// The measured values are the same each time, so two samples differ only in station and time, the
// two things that repeats are judged by.
Sample At(const std::string& station, double gps)
{
    Sample sample;
    sample.station = station;
    sample.gpsSeconds = gps;
    sample.temperature = 20.5;
    sample.humidity = 50.0;
    return sample;
}

class ArchiveTest : public testing::Test {
protected:
    // Each call within a test names the same files, so a second Archive made from it finds what
    // the first one wrote; this is how the tests play a restart. Time conversion and clock are
    // fixed, which keeps leap seconds and the machine's clock out of the results. A recorder
    // passed in has to outlive the archive, so tests declare it first.
    ArchiveOptions Options(qzhost::test::LogRecorder* log = nullptr)
    {
        ArchiveOptions options;
        options.csv = m_dir / "a.csv";
        options.jsonl = m_dir / "a.jsonl";
        options.rinexFolder = m_dir / "rinex";
        options.gpsToUtc = [](double gps) { return gps; };
        options.utcNow = [] { return T0; };
        options.log = log ? log->Fn() : qzhost::LogFn([](int, const std::string&) {});
        return options;
    }
    // Counts lines, so for the CSV file the header is one of them: six samples give 1 + 6.
    size_t Rows(const std::string& file) { return Lines(ReadFile(m_dir / file)).size(); }
    size_t RinexRecords()
    {
        size_t records = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "rinex")) {
            bool data = false;
            for (const std::string& line : Lines(ReadFile(entry.path().string()))) {
                // The line is counted before data is set, so the line that ends the header is not
                // taken for a record. A file with that line and two records adds 0, 1 and 1. The
                // flag starts false for each file, as each has a header of its own.
                records += data;
                data = data || line.find("END OF HEADER") != std::string::npos;
            }
        }
        return records;
    }

    TempDir m_dir;
};

TEST_F(ArchiveTest, RepeatsAreDroppedPerStationAndAfterARestart)
{
    // The name holds characters that a CSV field, a JSON string or a file name cannot take as they
    // are. After the restart it has to be read back exactly, or its repeats would pass as those of
    // a new station.
    const std::string odd = "Ålesund/\"N\",+#";
    {
        // The inner scope ends this archive before the rows are counted and before the second one
        // opens the same files.
        Archive archive(Options());
        std::string error;
        ASSERT_TRUE(archive.Open(error)) << error;
        for (double t : { 0.0, 1.0, 2.0 }) {
            archive.Write(At(odd, T0 + t));
            archive.Write(At("B", T0 + t));
        }
        // The broker delivers again: equal and older epochs.
        EXPECT_EQ(archive.Write(At(odd, T0 + 2.0)).repeated, 3u);
        EXPECT_EQ(archive.Write(At("B", T0 + 1.0)).written, 0u);
        // Written() and Repeated() count samples, while the result of Write counts files. Three
        // epochs of two stations make 6 samples, each written to 3 files.
        EXPECT_EQ(archive.Written(), 6u);
        EXPECT_EQ(archive.Repeated(), 2u);
    }
    EXPECT_EQ(Rows("a.csv"), 1u + 6u);
    EXPECT_EQ(Rows("a.jsonl"), 6u);
    EXPECT_EQ(RinexRecords(), 6u);

    Archive again(Options());
    std::string error;
    ASSERT_TRUE(again.Open(error)) << error;
    EXPECT_EQ(again.Write(At(odd, T0 + 1.0)).repeated, 3u);
    EXPECT_EQ(again.Write(At("B", T0 + 2.0)).repeated, 3u);
    // An epoch after the last one read back is still taken, by all three files. With the new
    // station C that makes 6 + 2 = 8 samples.
    EXPECT_EQ(again.Write(At(odd, T0 + 3.0)).written, 3u);
    EXPECT_EQ(again.Write(At("C", T0)).written, 3u);  // a new station
    EXPECT_EQ(Rows("a.csv"), 1u + 8u);
    EXPECT_EQ(RinexRecords(), 8u);
}

TEST_F(ArchiveTest, EachFileIsJudgedByWhatItHolds)
{
    {
        Archive archive(Options());
        std::string error;
        ASSERT_TRUE(archive.Open(error)) << error;
        archive.Write(At("A", T0));
        archive.Write(At("A", T0 + 1.0));
    }
    // The JSON Lines file lost its last row (written by an earlier run that
    // stopped between the files): only it takes the sample again.
    const std::vector<std::string> lines = Lines(ReadFile(m_dir / "a.jsonl"));
    // Only the row for T0 is kept, so this file's last epoch is one second behind those of the
    // other two.
    qzhost::test::WriteFile(m_dir / "a.jsonl", lines[0] + "\n");
    Archive again(Options());
    std::string error;
    ASSERT_TRUE(again.Open(error)) << error;
    const Archive::Result result = again.Write(At("A", T0 + 1.0));
    EXPECT_EQ(result.written, 1u);
    EXPECT_EQ(result.repeated, 2u);
    EXPECT_EQ(Rows("a.jsonl"), 2u);
    EXPECT_EQ(Rows("a.csv"), 3u);
}

TEST_F(ArchiveTest, LastEpochsReadBack)
{
    qzhost::test::WriteFile(m_dir / "x.csv",
                            "utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa\n"
                            "t,2000,10.500,\"a,\"\"b\"\"\",1,2,\n"
                            "t,2000,9.000,\"a,\"\"b\"\"\",1,2,\n"
                            "t,2001,0.001,C,1,2,3\n"
                            "t,2002,0.000,C,1,2");  // no line feed yet: being written
    // The older row at 9.000 s does not lower the station's epoch, and the row of week 2002 has no
    // line feed yet and is left out.
    const qzcollect::LastEpochs csv = qzcollect::LastEpochsOfCsv(m_dir / "x.csv");
    EXPECT_EQ(csv.size(), 2u);
    // Epochs are milliseconds since the start of GPS week 0, with 604800000 to a week, so 10.500 s
    // adds 10500. The LL is needed because the product does not fit an int. The doubled quotes in
    // the file stand for single ones in the name.
    EXPECT_EQ(csv.at("a,\"b\""), 2000LL * 604800000 + 10500);
    EXPECT_EQ(csv.at("C"), 2001LL * 604800000 + 1);
    // A missing file gives -1, which is before any epoch counted this way.
    EXPECT_EQ(qzcollect::LastEpochOfRinex(m_dir / "none.rnx"), -1);
}

TEST_F(ArchiveTest, StationsOfOneMarkerShareNoRinexFile)
{
    qzhost::test::LogRecorder log;
    Archive archive(Options(&log));
    std::string error;
    ASSERT_TRUE(archive.Open(error)) << error;
    archive.Write(At("North 1", T0));
    const Archive::Result second = archive.Write(At("North 2", T0));
    EXPECT_EQ(second.written, 2u);  // CSV and JSON Lines only
    EXPECT_EQ(RinexRecords(), 1u);
    ASSERT_EQ(log.Count(qzhost::LOG_ERROR), 1u);
    EXPECT_NE(log.entries[0].second.find("\"North 2\""), std::string::npos) << log.entries[0].second;
    // The station is refused its RINEX file again, but the error count stays at one, so a station
    // that goes on sending does not fill the log.
    archive.Write(At("North 2", T0 + 1));
    EXPECT_EQ(log.Count(qzhost::LOG_ERROR), 1u);  // told once
}

TEST_F(ArchiveTest, CollectorTakesSamplesAndLeavesTheRest)
{
    qzhost::test::LogRecorder log;
    ArchiveOptions options = Options();
    // An empty folder name turns the RINEX output off.
    options.rinexFolder.clear();
    Archive archive(options);
    std::string error;
    ASSERT_TRUE(archive.Open(error)) << error;
    qzcollect::CollectorOptions collectorOptions;
    // The prefix has to be the one that the topics below start with.
    collectorOptions.login.url.prefix = "wx";
    collectorOptions.log = log.Fn();
    collectorOptions.utcNow = [] { return T0; };
    qzcollect::Collector collector(collectorOptions, archive);
    const Sample sample = At("a/b", T0);
    const std::string payload = qzmqtt::SamplePayload(sample, "h1", nullptr);
    collector.OnMessage(qzmqtt::SampleTopic("wx", sample.station), payload);
    collector.OnMessage(qzmqtt::SampleTopic("wx", sample.station), payload);
    // A status topic of a station is neither stored nor counted as malformed. The next two are
    // sample topics, one whose text is no JSON and one whose object lacks the fields, and both are
    // counted.
    collector.OnMessage("wx/a%2Fb/status", "{}");
    collector.OnMessage("wx/x/sample", "not json");
    collector.OnMessage("wx/x/sample", "{}");
    collector.OnMessage(qzmqtt::HostStatusTopic("wx", "h/1\nqzhost error: forged"),
                        qzmqtt::HostStatusPayload("h/1", qzmqtt::HOST_LOST));
    EXPECT_EQ(archive.Written(), 1u);
    EXPECT_EQ(archive.Repeated(), 1u);
    EXPECT_EQ(collector.Malformed(), 2u);
    EXPECT_EQ(log.Count(qzhost::LOG_WARNING), 2u);  // the first bad message, the lost host
    ASSERT_FALSE(log.entries.empty());
    // The line feed in the host's name comes out as '?', so a name from the network cannot begin a
    // log line of its own. The check above keeps back() from being called on an empty list.
    EXPECT_NE(log.entries.back().second.find("host \"h/1?qzhost error: forged\": lost"), std::string::npos)
        << log.entries.back().second;
}

}  // namespace
