// What the file sinks do across restarts and when their folder or disk
// fails them.
#include "clock/GpsCalendar.h"
#include "sinks/ConsoleSink.h"
#include "sinks/CsvSink.h"
#include "sinks/JsonLinesSink.h"
#include "sinks/RinexSink.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace qzhost {
namespace {

namespace fs = std::filesystem;

constexpr double DAY = 86400.0;
// Seconds since the GPS epoch, without leap seconds. In these tests UTC is 18 s behind, so this
// moment is 2026-12-21T23:59:42Z; in GPS terms it is week 2450, second 172800, two whole days into
// the week.
const double DEC_22 = static_cast<double>(FromCivil(2026, 12, 22) - UNIX_TIME_OF_GPS_EPOCH);  // GPS day start

// The humidity of 45.2 is what SampleLines looks for, so samples that are to be counted must keep
// it.
Sample At(double gps, double t = 22.1) { return Sample{"WTZR", gps, t, 45.2, 1013.25}; }

// The search goes on one character after each hit, so overlapping hits count too. An empty text
// would be found at every position, so callers must not pass one.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One kind of file sink under test: how to make it for a folder, where its
// file for a sample lies, and what marks its header.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<Sink>(const std::string& folder, LogFn, MonotonicMsFn)> make;
    // Holds for samples of that GPS day only, since the RINEX name contains the day.
    std::function<std::string(const std::string& folder)> fileFor;  // of samples on DEC_22
    const char* headerMark;                                         // empty: no header
};

// gtest uses this to name the parameter in its messages; without it the struct would be shown as
// raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// 2026356 is the year and the day of the year: 334 days up to the end of November plus 22.
std::string RinexFile(const std::string& folder) { return folder + "/WTZR00XXX_R_20263560000_01D_00U_MM.rnx"; }

const Kind KINDS[] = {
    {"csv",
     [](const std::string& folder, LogFn log, MonotonicMsFn nowMs) {
         return std::make_unique<CsvSink>(folder + "/samples.csv", TextFileOptions{{}, std::move(log), nowMs});
     },
     [](const std::string& folder) { return folder + "/samples.csv"; }, "utc,gps_week"},
    {"jsonl",
     [](const std::string& folder, LogFn log, MonotonicMsFn nowMs) {
         return std::make_unique<JsonLinesSink>(folder + "/samples.jsonl",
                                                TextFileOptions{{}, std::move(log), nowMs});
     },
     [](const std::string& folder) { return folder + "/samples.jsonl"; }, ""},
    {"rinex",
     [](const std::string& folder, LogFn log, MonotonicMsFn nowMs) {
         RinexOptions options;
         options.nowMs = std::move(nowMs);
         options.folder = folder;
         options.markerName = "WTZR";
         // A fixed creation time keeps the header independent of the day the test runs.
         options.utcNow = [] { return 1798045474.0; };
         options.log = std::move(log);
         return std::make_unique<RinexSink>(std::move(options));
     },
     RinexFile, "END OF HEADER"},
};

class FileSinkFailure : public testing::TestWithParam<Kind> {
protected:
    // The fixture does not create this folder and the sinks do not either, so each test sets up
    // the state it needs.
    std::string Folder() const { return dir / "out"; }
    std::string File() const { return GetParam().fileFor(Folder()); }
    // Unless a test holds it, the clock moves a second on with each look, so
    // that every write checks whether the file is still the one named.
    std::unique_ptr<Sink> Make()
    {
        return GetParam().make(Folder(), log.Fn(), [this] { return held ? nowMs : nowMs += 1000; });
    }
    size_t Headers(const std::string& text) const
    {
        // A kind without a header has an empty mark, which Count must not be given; the answer is
        // then 0.
        return *GetParam().headerMark ? Count(text, GetParam().headerMark) : 0;
    }
    // Each sample line holds the humidity once, so the hits are the number of samples in the file.
    size_t SampleLines(const std::string& text) const { return Count(text, "45.2"); }

    test::TempDir dir;
    test::LogRecorder log;
    // When true, the clock stands still until the test moves nowMs itself.
    bool held = false;
    std::uint64_t nowMs = 5000;
};

TEST_P(FileSinkFailure, AppendsAfterARestartWithoutSecondHeader)
{
    fs::create_directory(Folder());
    // The temporary sink is destroyed at the end of this statement, which stands for the host
    // ending.
    Make()->Write(At(DEC_22 + 10));
    auto restarted = Make();
    EXPECT_TRUE(restarted->Write(At(DEC_22 + 20)));
    std::string text = test::ReadFile(File());
    EXPECT_EQ(SampleLines(text), 2u);
    EXPECT_EQ(Headers(text), *GetParam().headerMark ? 1u : 0u);
    // An ordinary restart is not worth a message.
    EXPECT_TRUE(log.entries.empty());
}

// A restart within one interval, or a clock that went back: the file's
// tail tells each station's last epoch, and nothing not later is written.
TEST_P(FileSinkFailure, NoEpochOfAStationTwiceAcrossARestart)
{
    fs::create_directory(Folder());
    const bool rinex = std::string(GetParam().name) == "rinex";
    // The text files are shared: the other station's epochs are its own.
    // RINEX files are one marker's, so it writes one station here.
    const std::string other = rinex ? "WTZR" : "say \"hi\", there";
    auto first = Make();
    ASSERT_TRUE(first->Write(At(DEC_22 + 10)));
    if (!rinex) {
        // Epoch 5 after another station's 10 is accepted, because order is kept per station.
        ASSERT_TRUE(first->Write(Sample{other, DEC_22 + 5, 1.0, 45.2, 1013.25}));
    }
    // The first sink is closed before the second one reads the file's tail.
    first.reset();

    auto restarted = Make();
    struct Case {
        double at;
        const char* station;
        bool written;
    };
    // RINEX epochs are whole seconds: 9.6 and 10.001 both round to 10, which is already written.
    // The text files keep milliseconds, so 9.999 is earlier than 10.000 and refused, while 10.001
    // is later and written.
    const Case cases[] = {
        { 10.0, "WTZR", false },  // the same epoch again
        { rinex ? 9.6 : 9.999, "WTZR", false },
        { 10.001, "WTZR", !rinex },  // a whole second apart in RINEX only
        { 11.0, "WTZR", true },
    };
    // Write returns true for a refused epoch as well. The sink did its work, so the file's content
    // and not the result tells what was written.
    for (const Case& c : cases)
        EXPECT_TRUE(restarted->Write(Sample{ c.station, DEC_22 + c.at, 2.0, 45.2, 1013.25 })) << c.at;
    if (!rinex) {
        EXPECT_TRUE(restarted->Write(Sample{ other, DEC_22 + 5, 3.0, 45.2, 1013.25 }));  // refused
        EXPECT_TRUE(restarted->Write(Sample{ other, DEC_22 + 6, 3.0, 45.2, 1013.25 }));
    }
    std::string text = test::ReadFile(File());
    // RINEX ends with 1 + 1 = 2 lines, the second from epoch 11. The text files end with 3 + 2 =
    // 5: two from before the restart, the other station's epoch 6, and epochs 10.001 and 11.
    size_t expected = rinex ? 1 : 3;  // before the restart, and the other station's last
    for (const Case& c : cases)
        expected += c.written;
    EXPECT_EQ(SampleLines(text), expected);
    // The refusals of each station are reported once, and so is their end.
    EXPECT_EQ(log.Count(LOG_WARNING), rinex ? 1u : 2u);
    EXPECT_EQ(log.Count(LOG_INFO), rinex ? 1u : 2u);
    // The last message in RINEX closes WTZR's three refusals. In the text files it closes the
    // other station's single one, because that station writes last.
    const std::string end = rinex ? "3 samples not written" : "1 samples not written";
    EXPECT_NE(log.entries.back().second.find(end), std::string::npos) << log.entries.back().second;
    // Refused epochs are not counted as lost samples.
    EXPECT_EQ(restarted->LostSamples(), 0u);
}

TEST_P(FileSinkFailure, EmptyExistingFileGetsTheHeader)
{
    fs::create_directory(Folder());
    // A file that exists but is empty must be treated like a new one, or its samples would stand
    // without a header.
    test::WriteFile(File(), "");
    EXPECT_TRUE(Make()->Write(At(DEC_22)));
    std::string text = test::ReadFile(File());
    EXPECT_EQ(Headers(text), *GetParam().headerMark ? 1u : 0u);
    EXPECT_EQ(SampleLines(text), 1u);
}

TEST_P(FileSinkFailure, FileInTheWayOfTheFolderReportsOnceAndResumesWhenFixed)
{
    // With a plain file at the folder's path, nothing can be opened beneath it.
    test::WriteFile(Folder(), "a file where the folder should be");
    auto sink = Make();
    EXPECT_FALSE(sink->Write(At(DEC_22)));
    EXPECT_FALSE(sink->Write(At(DEC_22 + 10)));
    EXPECT_EQ(sink->LostSamples(), 2u);
    // Two samples are lost but the error is told once, at the start of the failure.
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);

    fs::remove(Folder());
    fs::create_directory(Folder());
    // The same sink tries again with each sample, so no restart is needed once the folder is
    // there.
    EXPECT_TRUE(sink->Write(At(DEC_22 + 20)));
    EXPECT_EQ(SampleLines(test::ReadFile(File())), 1u);
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);
    ASSERT_EQ(log.Count(LOG_INFO), 1u);
    EXPECT_NE(log.entries.back().second.find("2 samples lost"), std::string::npos) << log.entries.back().second;
}

TEST_P(FileSinkFailure, RemovedFolderIsNoticedAndTheFileStartsAfresh)
{
    fs::create_directory(Folder());
    auto sink = Make();
    ASSERT_TRUE(sink->Write(At(DEC_22)));
    fs::remove_all(Folder());
    // On Linux the open descriptor would still take lines for the deleted file. The write fails
    // because the sink looks at the path again and cannot create the file without its folder.
    EXPECT_FALSE(sink->Write(At(DEC_22 + 10)));
    EXPECT_FALSE(sink->Write(At(DEC_22 + 20)));
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);

    fs::create_directory(Folder());
    EXPECT_TRUE(sink->Write(At(DEC_22 + 30)));
    std::string text = test::ReadFile(File());
    // The earlier sample went with the folder; the new file holds the latest one under a header of
    // its own.
    EXPECT_EQ(SampleLines(text), 1u);
    EXPECT_EQ(Headers(text), *GetParam().headerMark ? 1u : 0u);
    EXPECT_EQ(sink->LostSamples(), 2u);
}

// Another program moves the file away (a rotation) or deletes it: within a
// second of the last check the open file takes the lines, after it a new
// file is begun with its header.
TEST_P(FileSinkFailure, FileMovedOrDeletedIsNoticedWithinASecond)
{
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "moved" : "deleted");
        fs::remove_all(Folder());
        fs::create_directory(Folder());
        // With the clock held, the test decides which write looks at the path again.
        held = true;
        auto sink = Make();
        ASSERT_TRUE(sink->Write(At(DEC_22)));
        const std::string away = Folder() + "/rotated";
        if (moved)
            fs::rename(File(), away);
        else
            fs::remove(File());
        // One millisecond short of the limit the sink does not look yet, so this line goes to the
        // file it has open, wherever that is now.
        nowMs += AppendFile::RECHECK_MS - 1;
        ASSERT_TRUE(sink->Write(At(DEC_22 + 10)));
        EXPECT_FALSE(fs::exists(File()));
        // Now exactly RECHECK_MS have passed since the last check, and that is enough for a new
        // one.
        nowMs += 1;
        ASSERT_TRUE(sink->Write(At(DEC_22 + 20)));
        const std::string text = test::ReadFile(File());
        EXPECT_EQ(SampleLines(text), 1u);
        EXPECT_EQ(Headers(text), *GetParam().headerMark ? 1u : 0u);
        if (moved) {
            // Both lines written before the check are in the moved file, so a rotation loses
            // nothing.
            EXPECT_EQ(SampleLines(test::ReadFile(away)), 2u);
        }
        // A line that went to the deleted file was written without an error and does not count as
        // lost.
        EXPECT_EQ(sink->LostSamples(), 0u);
    }
    EXPECT_TRUE(log.entries.empty());
}

TEST_P(FileSinkFailure, FullDiskReportsOnceAndResumesWhenSpaceReturns)
{
    fs::create_directory(Folder());
    // Every write to /dev/full fails with ENOSPC.
    fs::create_symlink("/dev/full", File());
    auto sink = Make();
    EXPECT_FALSE(sink->Write(At(DEC_22)));
    EXPECT_FALSE(sink->Write(At(DEC_22 + 10)));
    ASSERT_EQ(log.Count(LOG_ERROR), 1u);
    EXPECT_NE(log.entries[0].second.find("No space left"), std::string::npos) << log.entries[0].second;

    // This removes the link and not the device it points to, and the next sample creates a regular
    // file.
    fs::remove(File());
    EXPECT_TRUE(sink->Write(At(DEC_22 + 20)));
    EXPECT_EQ(SampleLines(test::ReadFile(File())), 1u);
    EXPECT_EQ(sink->LostSamples(), 2u);
}

// Lowers the file size limit for the test's own process; a write across it
// is cut short, as on a disk that fills up in the middle of a line.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process. Ignored, it lets a write that starts at the limit
        // fail with EFBIG instead.
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, which the destructor relies on.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A copy would restore the limit and the signal handler a second time, possibly while the
    // original still needs them changed.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

TEST_P(FileSinkFailure, ShortWriteIsCutBackSoNoPartialLineRemains)
{
    fs::create_directory(Folder());
    auto sink = Make();
    ASSERT_TRUE(sink->Write(At(DEC_22)));
    std::string before = test::ReadFile(File());
    {
        // Ten bytes of the next line still fit, so the first write stops in the middle of the
        // line.
        FileSizeLimit limit(before.size() + 10);
        EXPECT_FALSE(sink->Write(At(DEC_22 + 10)));
        EXPECT_FALSE(sink->Write(At(DEC_22 + 20)));
    }
    // The file is byte for byte as before: the ten bytes were cut off again. Left in place, they
    // would run into the next sample's line.
    EXPECT_EQ(test::ReadFile(File()), before);
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);

    // The limit was lifted at the end of the block, so this line follows the last whole one.
    EXPECT_TRUE(sink->Write(At(DEC_22 + 30)));
    std::string after = test::ReadFile(File());
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(SampleLines(after), 2u);
    EXPECT_EQ(after.back(), '\n');
}

TEST_P(FileSinkFailure, FlushAndCloseLetTheNextSampleReopen)
{
    fs::create_directory(Folder());
    auto sink = Make();
    ASSERT_TRUE(sink->Write(At(DEC_22)));
    sink->Flush();
    sink->Close();
    // Close does not end the sink: the next sample opens the file again and appends, without a
    // second header or a message.
    ASSERT_TRUE(sink->Write(At(DEC_22 + 10)));
    EXPECT_EQ(SampleLines(test::ReadFile(File())), 2u);
    EXPECT_TRUE(log.entries.empty());
}

TEST_P(FileSinkFailure, SampleWithoutAValidTimeIsRefused)
{
    fs::create_directory(Folder());
    auto sink = Make();
    ASSERT_TRUE(sink->Write(At(DEC_22)));
    std::string before = test::ReadFile(File());
    // None of these can be turned into a calendar date: 1e300 is finite, but far beyond any date
    // or integer count of seconds.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_FALSE(sink->Write(At(bad))) << bad;
    EXPECT_EQ(test::ReadFile(File()), before);
    // Unlike an epoch that comes again, a sample without a usable time counts as lost, and three
    // in a row give one error.
    EXPECT_EQ(sink->LostSamples(), 3u);
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);
}

// The kind's name becomes part of the test name, so it may hold letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Kinds, FileSinkFailure, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(CsvSinkFile, HeaderOnlyOnceAcrossReopen)
{
    test::TempDir dir;
    // A new sink is made in each round, so the second one meets the file left by the first. The
    // value serves as time and as temperature, which shows as 1 and 2 in the fifth column.
    for (double t : {1.0, 2.0}) {
        CsvSink sink(dir / "s.csv");
        ASSERT_TRUE(sink.Write(At(DEC_22 + t, t)));
    }
    std::vector<std::string> lines = test::Lines(test::ReadFile(dir / "s.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa");
    EXPECT_EQ(lines[1], "2026-12-21T23:59:43.000Z,2450,172801.000,WTZR,1,45.2,1013.25");
    EXPECT_EQ(lines[2], "2026-12-21T23:59:44.000Z,2450,172802.000,WTZR,2,45.2,1013.25");
}

TEST(JsonLinesSinkFile, OneObjectPerLine)
{
    test::TempDir dir;
    JsonLinesSink sink(dir / "s.jsonl");
    // A missing temperature must become null, since JSON has no number for it, and the quotes in
    // the name must be escaped.
    ASSERT_TRUE(sink.Write(Sample{"say \"hi\"", DEC_22, INVALID_VALUE, 45.2, 1013.25}));
    EXPECT_EQ(test::ReadFile(dir / "s.jsonl"),
              "{\"utc\":\"2026-12-21T23:59:42.000Z\",\"gps_week\":2450,\"gps_seconds\":172800.000,"
              "\"station\":\"say \\\"hi\\\"\",\"temperature_c\":null,\"humidity_percent\":45.2,"
              "\"pressure_hpa\":1013.25}\n");
}

TEST(ConsoleSinkOutput, PrintsDashForMissingAndReportsAClosedPipeOnce)
{
    test::TempDir dir;
    std::string path = dir / "console.txt";
    {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
        // The sink gets the bare descriptor while the UniqueFd outside keeps it open for as long
        // as the sink lives.
        ConsoleSink sink(fd.Get());
        ASSERT_TRUE(sink.Write(Sample{"WTZR", DEC_22, 22.1, 45.2, INVALID_VALUE}));
    }
    EXPECT_EQ(test::ReadFile(path), "2026-12-21T23:59:42.000Z GPS 2450 172800.000 WTZR T  22.1 C RH  45.2 % P       - hPa\n");

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    // With the reading end closed, each write to the pipe fails with EPIPE.
    readEnd.Reset();
    // The default action of SIGPIPE would end the test process before the sink could see the
    // error.
    sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    test::LogRecorder log;
    ConsoleSink sink(writeEnd.Get(), {}, log.Fn());
    EXPECT_FALSE(sink.Write(At(DEC_22)));
    EXPECT_FALSE(sink.Write(At(DEC_22)));
    ::signal(SIGPIPE, old);
    EXPECT_EQ(sink.LostSamples(), 2u);
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);
}

class RinexSinkFiles : public testing::Test {
protected:
    std::unique_ptr<RinexSink> Make(RinexVersion version = RinexVersion::V3_05, std::string marker = "WTZR",
                                    std::function<void(RinexOptions&)> more = {})
    {
        RinexOptions options;
        options.folder = dir.Path();
        options.version = version;
        options.markerName = std::move(marker);
        options.runBy = "Test";
        // The clock reads the member at each call, so a test can move createdUtc on between sinks.
        options.utcNow = [this] { return createdUtc; };
        options.log = log.Fn();
        // Runs last, so a test can add to or override what is set above.
        if (more)
            more(options);
        return std::make_unique<RinexSink>(std::move(options));
    }

    test::TempDir dir;
    test::LogRecorder log;
    double createdUtc = static_cast<double>(FromCivil(2026, 12, 22, 17, 4, 34));
};

TEST_F(RinexSinkFiles, RestartAppendsToTheDaysFileKeepingItsHeader)
{
    // 61 s into the day is 00:01:01, and 3661.4 s rounds to 01:01:01.
    Make()->Write(At(DEC_22 + 61));
    createdUtc += 3600;
    Make()->Write(At(DEC_22 + 3661.4, INVALID_VALUE));
    std::vector<std::string> lines = test::Lines(test::ReadFile(RinexFile(dir.Path())));
    ASSERT_EQ(lines.size(), 11u);
    // Still the first sink's creation time, although the second one ran with a clock an hour
    // later.
    EXPECT_EQ(lines[1].substr(40, 20), "20261222 170434 UTC ");
    EXPECT_EQ(lines[8].substr(60), "END OF HEADER");
    // The nine header lines are followed by the records. 1013.25 is written as 1013.3, a half
    // rounded up, where glibc's printf would give 1013.2.
    EXPECT_EQ(lines[9], " 2026 12 22  0  1  1 1013.3   22.1   45.2");
    // The missing temperature leaves its column blank, so the humidity stays in its place.
    EXPECT_EQ(lines[10], " 2026 12 22  1  1  1 1013.3          45.2");
}

TEST_F(RinexSinkFiles, VersionTwoRecordsAreReadBackAtARestart)
{
    Make(RinexVersion::V2_11)->Write(At(DEC_22 + 3661));
    // The same epoch again: the new sink must find it in the file, where version 2 writes the year
    // with two digits, and refuse it.
    Make(RinexVersion::V2_11)->Write(At(DEC_22 + 3661));
    Make(RinexVersion::V2_11)->Write(At(DEC_22 + 3662));
    std::string text = test::ReadFile(dir / "wtzr3560.26m");
    EXPECT_EQ(Count(text, " 26 12 22  1  1  1"), 1u);
    EXPECT_EQ(Count(text, " 26 12 22  1  1  2"), 1u);
}

TEST_F(RinexSinkFiles, GpsDayDecidesTheFileNotTheUtcDay)
{
    auto sink = Make(RinexVersion::V2_11);
    sink->Write(At(DEC_22 + DAY - 1));    // 23:59:59 GPS
    sink->Write(At(DEC_22 + DAY - 0.4));  // rounds to 00:00:00 of the next GPS day
    sink->Write(At(DEC_22 + DAY + 5));    // still 23:59:47 on the UTC day before
    std::string day356 = test::ReadFile(dir / "wtzr3560.26m");
    std::string day357 = test::ReadFile(dir / "wtzr3570.26m");
    EXPECT_EQ(Count(day356, "END OF HEADER"), 1u);
    EXPECT_EQ(Count(day357, "END OF HEADER"), 1u);
    // The leading line break ties the match to the start of a record.
    EXPECT_NE(day356.find("\n 26 12 22 23 59 59 1013.3"), std::string::npos);
    EXPECT_NE(day357.find("\n 26 12 23  0  0  0 1013.3"), std::string::npos);
    EXPECT_NE(day357.find("\n 26 12 23  0  0  5 1013.3"), std::string::npos);
    EXPECT_EQ(sink->CurrentPath(), dir / "wtzr3570.26m");
}

TEST_F(RinexSinkFiles, FileWithoutACompleteHeaderIsLeftAlone)
{
    std::string path = RinexFile(dir.Path());
    // The first line of a header alone, without END OF HEADER, so the sink cannot tell where
    // records would begin.
    const std::string foreign = "     3.05           M                                       RINEX VERSION / TYPE\n";
    test::WriteFile(path, foreign);
    auto sink = Make();
    EXPECT_FALSE(sink->Write(At(DEC_22)));
    EXPECT_FALSE(sink->Write(At(DEC_22 + 10)));
    // Neither completed nor replaced: the file may belong to someone else, so the samples are
    // given up instead.
    EXPECT_EQ(test::ReadFile(path), foreign);
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);
    EXPECT_EQ(sink->LostSamples(), 2u);
}

TEST_F(RinexSinkFiles, ChangedSettingsRewriteTheDaysHeaderAndKeepItsRecords)
{
    Make()->Write(At(DEC_22 + 1));
    const std::string path = RinexFile(dir.Path());
    const std::string first = test::ReadFile(path);

    // The same settings again: the file is only appended to.
    createdUtc += 60;
    Make()->Write(At(DEC_22 + 2));
    // The old content is an unchanged prefix of the new, although createdUtc has moved on: the
    // creation date alone does not cause a rewrite.
    EXPECT_EQ(test::ReadFile(path).rfind(first, 0), 0u);

    // A position put right during the day: one header, the new position.
    Make(RinexVersion::V3_05, "WTZR", [](RinexOptions& o) { o.barometerPosition = {1, 2, 3, 4}; })
        ->Write(At(DEC_22 + 3));
    std::vector<std::string> lines = test::Lines(test::ReadFile(path));
    // Nine header lines and the three records.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[7].substr(0, 60), "        1.0000        2.0000        3.0000        4.0000 PR ");
    EXPECT_EQ(lines[9], " 2026 12 22  0  0  1 1013.3   22.1   45.2");
    EXPECT_EQ(lines[11], " 2026 12 22  0  0  3 1013.3   22.1   45.2");
    // The name used while rewriting is gone once the new file has taken the old one's place.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    EXPECT_EQ(log.Count(LOG_INFO), 1u);

    // The barometer taken away: no PR anywhere, records without their column.
    Make(RinexVersion::V3_05, "WTZR", [](RinexOptions& o) { o.hasBarometer = false; })->Write(At(DEC_22 + 4));
    lines = test::Lines(test::ReadFile(path));
    // Without the barometer the header is two lines shorter: 7 + 4 records = 11.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[3].substr(0, 60).find("PR"), std::string::npos);
    EXPECT_EQ(lines[7], " 2026 12 22  0  0  1   22.1   45.2");
    EXPECT_EQ(lines[10], " 2026 12 22  0  0  4   22.1   45.2");

    // And back: the earlier records get a blank pressure.
    Make()->Write(At(DEC_22 + 5));
    lines = test::Lines(test::ReadFile(path));
    // The earlier pressures went with their column in the rewrite before and cannot be brought
    // back, so they are blank and not made up.
    EXPECT_EQ(lines[9], " 2026 12 22  0  0  1          22.1   45.2");
    EXPECT_EQ(lines.back(), " 2026 12 22  0  0  5 1013.3   22.1   45.2");

    // Another agency: RUN BY is part of the header too, its date is not.
    Make(RinexVersion::V3_05, "WTZR", [](RinexOptions& o) { o.runBy = "Other"; })->Write(At(DEC_22 + 6));
    lines = test::Lines(test::ReadFile(path));
    EXPECT_EQ(lines[1].substr(20, 20), "Other               ");
    // Nine header lines and six records: no rewrite has lost one.
    EXPECT_EQ(lines.size(), 15u);
    // One message for each of the four rewrites; plain appending gives none.
    EXPECT_EQ(log.Count(LOG_INFO), 4u);
}

TEST_F(RinexSinkFiles, TextsThatDoNotFitAreRefusedNotCut)
{
    // The marker has bytes outside ASCII, which a RINEX header cannot hold.
    auto sink = Make(RinexVersion::V3_05, "N\xc3\xb6rd");
    EXPECT_FALSE(sink->Write(At(DEC_22)));
    EXPECT_FALSE(sink->Write(At(DEC_22 + 1)));
    EXPECT_EQ(log.Count(LOG_ERROR), 1u);
    EXPECT_EQ(sink->LostSamples(), 2u);
    // The texts are checked before anything is created, so not even an empty file is left.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(RinexSinkFiles, TwoStationsNeverShareAFile)
{
    // Both markers start with NORT: without site ids of their own, the
    // second would write into the first's file under its header.
    auto first = Make(RinexVersion::V2_11, "North1");
    auto second = Make(RinexVersion::V2_11, "North2");
    EXPECT_TRUE(first->Write(At(DEC_22)));
    EXPECT_FALSE(second->Write(At(DEC_22)));
    EXPECT_FALSE(second->Write(At(DEC_22 + 1)));
    // The refused sink has not disturbed the one that holds the file.
    EXPECT_TRUE(first->Write(At(DEC_22 + 1)));
    const std::string text = test::ReadFile(dir / "nort3560.26m");
    EXPECT_EQ(Count(text, "END OF HEADER"), 1u);
    EXPECT_EQ(Count(text, "North2"), 0u);
    EXPECT_EQ(second->LostSamples(), 2u);
    ASSERT_EQ(log.Count(LOG_ERROR), 1u);
    EXPECT_NE(log.entries.back().second.find("written for the marker \"North1\" already"), std::string::npos);

    // Once the first is gone, the file is free.
    first.reset();
    EXPECT_TRUE(second->Write(At(DEC_22 + 2)));
}

TEST_F(RinexSinkFiles, SiteIdAndIntervalNameTheFile)
{
    Make(RinexVersion::V3_05, "North2", [](RinexOptions& o) {
        o.siteId = "NRT200DEU";
        o.intervalSeconds = 30;
    })->Write(At(DEC_22));
    // The site id replaces the WTZR00XXX pattern as a whole, and the interval of 30 s turns 00U
    // into 30S.
    EXPECT_TRUE(std::filesystem::exists(dir / "NRT200DEU_R_20263560000_01D_30S_MM.rnx"));
}

TEST_F(RinexSinkFiles, WithoutAMarkerEachStationGetsItsOwnFile)
{
    // With an empty marker the station's name takes its place, so one sink writes several files.
    auto sink = Make(RinexVersion::V3_05, "");
    sink->Write(Sample{"Potsdam", DEC_22, 1, 2, 3});
    sink->Write(Sample{"wtzr", DEC_22, 1, 2, 3});
    EXPECT_NE(test::ReadFile(dir / "POTS00XXX_R_20263560000_01D_00U_MM.rnx").find("Potsdam"), std::string::npos);
    // The file name takes the letters in upper case, while the header keeps the station's own
    // spelling.
    EXPECT_NE(test::ReadFile(RinexFile(dir.Path())).find("wtzr"), std::string::npos);
}

}  // namespace
}  // namespace qzhost
