/*
 * Checks that the history can be rebuilt from the sample files the sinks wrote. The first tests
 * take single lines: what CsvLine and JsonLine write must parse back to the same sample, and
 * damaged lines must be refused. The fixture then gives each test a temporary file.
 * MarkRefillSource fixes how far that file may be read, and Refill puts the wanted stations'
 * samples into a HistoryStore.
 */
#include "statuspage/HistoryRefill.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "sinks/TextFormat.h"

namespace qzhost {
namespace {

using pagetest::At;
using pagetest::NOW_GPS;

TEST(RefillTest, ReadsBackWhatTheSinksWrite)
{
    const GpsToUtcFn toUtc = BuiltInGpsToUtc();
    const Sample samples[] = {
        At("North", NOW_GPS + 0.5, 21.25, 45.5, 1013.25),
        At("A, \"quoted\" one", NOW_GPS, -3.5, 99.0),
        At("<script>alert(1)</script>", NOW_GPS, 0.0, 0.0, 0.0),
        At("\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\xA7", NOW_GPS, 1, 2, 3),
    };
    for (const Sample& s : samples) {
        // Both parsers share one signature, so the two pairs have the same type and fit one list.
        // The binding is a copy, which is why the line can be shortened below.
        for (auto [line, parse] : { std::pair{ CsvLine(s, toUtc), &ParseCsvSample },
                                    std::pair{ JsonLine(s, toUtc), &ParseJsonSample } }) {
            line.pop_back();  // the line feed
            Sample back;
            ASSERT_TRUE(parse(line, back)) << line;
            EXPECT_EQ(back.station, s.station) << line;
            EXPECT_DOUBLE_EQ(back.gpsSeconds, s.gpsSeconds) << line;
            EXPECT_DOUBLE_EQ(back.temperature, s.temperature) << line;
            EXPECT_DOUBLE_EQ(back.humidity, s.humidity) << line;
            EXPECT_DOUBLE_EQ(back.pressure, s.pressure) << line;
        }
    }
}

TEST(RefillTest, OtherLinesAreNotSamples)
{
    Sample s;
    // The column header must fail too, since it stands at the top of a CSV file. Other lines here
    // have an unclosed quote, a week that is not a number, a missing column or seconds far beyond
    // a week.
    for (const char* line : { "utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa", "",
                              "garbage", "x,2450,12,\"open quote,1,2,3", "x,week,12,S,1,2,3", "x,2450,12,S,1,2",
                              "x,2450,1e12,S,1,2,3" })
        EXPECT_FALSE(ParseCsvSample(line, s)) << line;
    for (const char* line :
         { "", "{}", "{\"station\":\"A\"}", "{\"gps_week\":2450,\"gps_seconds\":1,\"station\":\"A\"",
           "{\"gps_week\":2450,\"gps_seconds\":1,\"station\":\"A\\q\"}", "[1,2]",
           "{\"gps_week\":2450,\"gps_seconds\":1,\"station\":\"A\"} trailing" })
        EXPECT_FALSE(ParseJsonSample(line, s)) << line;
    // The two escapes d83c and df27 are a surrogate pair and must join into the single character
    // U+1F327, four bytes in UTF-8. A null value reads as INVALID_VALUE.
    ASSERT_TRUE(ParseJsonSample("{\"gps_week\":2450,\"gps_seconds\":1,\"station\":\"\\u00e9\\ud83c\\udf27\\n\","
                                "\"temperature_c\":null}",
                                s));
    EXPECT_EQ(s.station, "\xC3\xA9\xF0\x9F\x8C\xA7\n");
    EXPECT_EQ(s.temperature, INVALID_VALUE);
}

class RefillFile : public testing::Test {
protected:
    void SetUp() override
    {
        // Must be a writable array, because mkstemp replaces the six X characters in place.
        char path[] = "/tmp/qz-refill-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        m_path = path;
    }
    void TearDown() override { std::remove(m_path.c_str()); }
    void Append(const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the next step measures or reads it.
        std::ofstream(m_path, std::ios::app) << text;
    }

    std::string m_path;
    std::atomic<bool> m_stop{ false };
};

TEST_F(RefillFile, ReadsTheLastDayOfTheNamedStationsUpToTheMark)
{
    const GpsToUtcFn toUtc = BuiltInGpsToUtc();
    Append(CsvHeader());
    // Two days and more, one sample a minute for two stations, long enough
    // for several chunks.
    std::string text;
    const double start = NOW_GPS - 2.5 * SECONDS_PER_DAY;
    for (double t = start; t < NOW_GPS; t += 60) {
        text += CsvLine(At("Kept", t, 20, 50, 1000), toUtc);
        text += CsvLine(At("Other", t, 20, 50, 1000), toUtc);
    }
    Append(text);
    // The mark is taken between the two writes: lines up to here belong to the refill, and the one
    // appended next lies beyond it.
    const RefillSource source = MarkRefillSource(m_path, SampleFileFormat::CSV);
    Append(CsvLine(At("Kept", NOW_GPS + 1, 20, 50, 1000), toUtc));  // written by this run: not read

    HistoryStore store;
    const RefillResult r = Refill(source, { "Kept" }, NOW_GPS - SECONDS_PER_DAY, store, m_stop);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.truncated);
    // Each station has 2.5 * 1440 = 3600 lines. The start time is inclusive, so from exactly one
    // day back to one minute before NOW_GPS there are 1440.
    EXPECT_EQ(r.samples, static_cast<std::uint64_t>(HISTORY_BUCKETS));
    EXPECT_EQ(store.Size("Kept"), static_cast<std::size_t>(HISTORY_BUCKETS));
    EXPECT_EQ(store.Size("Other"), 0u);
    const std::vector<Bucket> b = store.Since("Kept", Bucket::NONE);
    // Had the line behind the mark been read, the last bucket would be the minute of NOW_GPS + 1.
    EXPECT_EQ(b.back().minute, MinuteOf(NOW_GPS - 60));
}

TEST_F(RefillFile, JsonLinesAndMissingFilesAndStops)
{
    const GpsToUtcFn toUtc = BuiltInGpsToUtc();
    // The broken line in the middle is skipped and does not end the reading, so both samples
    // count.
    Append(JsonLine(At("J", NOW_GPS - 120, 1, 2), toUtc) + "not json\n" + JsonLine(At("J", NOW_GPS - 60, 1, 2), toUtc));
    HistoryStore store;
    EXPECT_EQ(Refill(MarkRefillSource(m_path, SampleFileFormat::JSON_LINES), { "J" }, NOW_GPS - 3600, store, m_stop)
                  .samples,
              2u);

    const RefillSource missing = MarkRefillSource(m_path + ".none", SampleFileFormat::CSV);
    // An end of -1 marks a file that could not be found; refilling from it adds nothing.
    EXPECT_EQ(missing.end, -1);
    EXPECT_EQ(Refill(missing, { "J" }, 0, store, m_stop).samples, 0u);

    // Set before the call, so Refill must give up without a sample although the file holds two for
    // this station.
    m_stop = true;
    HistoryStore stopped;
    EXPECT_EQ(Refill(MarkRefillSource(m_path, SampleFileFormat::JSON_LINES), { "J" }, 0, stopped, m_stop).samples, 0u);
}

}  // namespace
}  // namespace qzhost
