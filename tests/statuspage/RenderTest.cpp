/*
 * Checks the text made from station states and history: the overview and table pages, the SVG
 * plots, the JSON and the metrics. The fixture fills one history and three stations, and the tests
 * look for exact fragments in what the render functions return. Since the page time is fixed,
 * times and ages can be compared literally. The last tests cover two small helpers, the parsing of
 * a start time and the wording of an age.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Fixtures.h"
#include "statuspage/ApiJson.h"
#include "statuspage/Metrics.h"
#include "statuspage/PlotSvg.h"
#include "statuspage/StatusPage.h"

namespace qzhost {
namespace {

using pagetest::At;
using pagetest::FixedTime;
using pagetest::NOW_GPS;

// Markup used as a station name. HTML must escape it and links must percent-encode it, while in
// JSON and metric labels it is ordinary text.
const std::string HOSTILE = "<script>alert(1)</script>";

// The points of each line in the first SVG of the quantity after from.
std::vector<std::size_t> Lines(const std::string& html, const std::string& quantity, std::size_t from = 0)
{
    // The position from only says where to start. The search does not stop at the end of a
    // section, so a section lacking this plot would give the lines of a later one.
    const std::size_t begin = html.find("<svg class=\"plot " + quantity + "\"", from);
    const std::size_t end = html.find("</svg>", begin);
    std::vector<std::size_t> lines;
    // Has to come before the substr below, which throws when its start is past the end of the
    // text.
    if (begin == std::string::npos)
        return lines;
    const std::string svg = html.substr(begin, end - begin);
    const std::regex polyline("<polyline class=\"line\" points=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polyline); it != std::sregex_iterator(); ++it) {
        const std::string points = (*it)[1];
        // Points are written as x,y, so the number of commas is the number of points.
        lines.push_back(static_cast<std::size_t>(std::count(points.begin(), points.end(), ',')));
    }
    return lines;
}

StationStatus Status(const std::string& name, StationState state, BarometerState barometer)
{
    // Fields not set here keep their defaults: no last sample, no problem text. Tests that need
    // more fill them in afterwards.
    StationStatus s;
    s.name = name;
    s.device = "sim:hmp243";
    s.interval = 10;
    s.state = state;
    s.barometer = barometer;
    return s;
}

class RenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // North: three hours with pressure, but none for ten minutes.
        for (int m = 0; m < 180; ++m)
            m_history.Add(At("North", NOW_GPS - (180 - m) * 60.0, 20 + m * 0.01, 50, m >= 100 && m < 110 ? INVALID_VALUE : 1000));
        // The hostile name: two hours, then a gap of an hour, then an hour; no barometer.
        for (int m = 0; m < 240; ++m)
            if (m < 120 || m >= 180)
                m_history.Add(At(HOSTILE, NOW_GPS - (240 - m) * 60.0, 10, 90));
        // A day and a half ago: outside the plots.
        m_history.Add(At("Lost", NOW_GPS - 1.5 * 86400, 1, 2, 3));
        // The order matters: the lines below and the table page test pick stations by index, 0 for
        // the hostile name, 1 for Lost and 2 for North.
        m_stations = { Status(HOSTILE, StationState::RUNNING, BarometerState::NONE),
                       Status("Lost", StationState::LOST, BarometerState::RUNNING),
                       Status("North", StationState::RUNNING, BarometerState::RUNNING) };
        m_stations[2].last = At("North", NOW_GPS - 60, 21.5, 50, 1000);
        // Five seconds earlier than the sample's own time of NOW_GPS - 60. The shown age of 1 min
        // 5 s thus proves that it is taken from lastUtc.
        m_stations[2].lastUtc = FixedTime().utc - 65;
        m_stations[2].samples = 180;
        m_stations[1].problem = "probe \"gone\"";
    }
    HistoryStore m_history;
    std::vector<StationStatus> m_stations;
    PageTime m_time = FixedTime();
};

TEST_F(RenderTest, PlotsHoldEveryBucketAndBreakWhereValuesAreMissing)
{
    const std::string page = OverviewPage(m_stations, m_history, m_time, 1);
    const std::size_t north = page.find("<section class=\"station\" data-station=\"North\"");
    const std::size_t hostile = page.find("<section class=\"station\" data-station=\"&lt;script&gt;");
    const std::size_t lost = page.find("<section class=\"station\" data-station=\"Lost\"");
    ASSERT_NE(north, std::string::npos);
    ASSERT_NE(hostile, std::string::npos);
    ASSERT_NE(lost, std::string::npos);

    // One unbroken line holds all 180 minutes, so no bucket is thinned out for drawing.
    EXPECT_EQ(Lines(page, "temperature", north), (std::vector<std::size_t>{ 180 }));
    // Pressure is missing in minutes 100 to 109, which leaves 100 points before the break and 70
    // after it.
    EXPECT_EQ(Lines(page, "pressure", north), (std::vector<std::size_t>{ 100, 70 }));
    // The hour without samples, minutes 120 to 179, splits the line in the same way into 120 and
    // 60 points.
    EXPECT_EQ(Lines(page, "humidity", hostile), (std::vector<std::size_t>{ 120, 60 }));
    EXPECT_TRUE(Lines(page, "pressure", hostile).empty());
    EXPECT_NE(page.find("no pressure in the last 24 hours", hostile), std::string::npos);
    EXPECT_TRUE(Lines(page, "temperature", lost).empty());
    EXPECT_EQ(page.find("<svg class=\"plot temperature\"", lost + 1), page.find("<svg class=\"plot temperature\"", lost));

    // A minute whose values spread draws a band; one without, none.
    History spread;
    // Both samples fall in the minute before NOW_GPS and make one bucket. Its temperature runs
    // from 10 to 30, while humidity is 50 in both and has no spread to draw.
    spread.Add(At("S", NOW_GPS - 50, 10, 50));
    spread.Add(At("S", NOW_GPS - 40, 30, 50));
    const std::string svg = PlotSvg(TEMPERATURE, spread.Since(Bucket::NONE), m_time, 2, "S");
    EXPECT_NE(svg.find("<path class=\"band\""), std::string::npos);
    EXPECT_NE(svg.find("<circle class=\"dot\""), std::string::npos);  // a line of one point
    EXPECT_EQ(PlotSvg(HUMIDITY, spread.Since(Bucket::NONE), m_time, 2, "S").find("band"), std::string::npos);
}

TEST_F(RenderTest, NamesAreTextEverywhere)
{
    const std::string page = OverviewPage(m_stations, m_history, m_time, 1);
    EXPECT_EQ(page.find(HOSTILE), std::string::npos);
    // The first script tag on the page has to be the page's own. A name written unescaped ahead of
    // it would be found earlier and make the positions differ.
    EXPECT_EQ(page.find("<script"), page.find("<script src=\"/assets/page.js\">"));
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;</a></th>"), std::string::npos);
    // Inside a link the name is percent-encoded, brackets and slash included, so it stays a single
    // path segment.
    EXPECT_NE(page.find("href=\"/stations/%3Cscript%3Ealert%281%29%3C%2Fscript%3E/table\""), std::string::npos);
    EXPECT_NE(page.find("<span class=\"problem\">: probe &quot;gone&quot;</span>"), std::string::npos);
    const std::string table = StationTablePage(m_stations[0], m_history.Since(HOSTILE, 0), m_time);
    EXPECT_EQ(table.find(HOSTILE), std::string::npos);
    // JSON strings and metric labels have no need to escape angle brackets, so here the raw name
    // is the right result.
    EXPECT_NE(StationsJson(m_stations, m_history, m_time).find("\"name\":\"<script>alert(1)</script>\""),
              std::string::npos);
    EXPECT_NE(MetricsText(m_stations, m_time, {}).find("{station=\"<script>alert(1)</script>\"}"), std::string::npos);
}

TEST_F(RenderTest, RowsShowStateCountsAndTheLastSample)
{
    const std::string page = OverviewPage(m_stations, m_history, m_time, 1);
    const std::size_t row = page.find("<tr class=\"state-running\" data-station=\"North\">");
    ASSERT_NE(row, std::string::npos);
    // Cut down to North's row, so that a match in another station's row cannot satisfy the checks
    // below.
    const std::string north = page.substr(row, page.find("</tr>", row) - row);
    // The literal is split before the C because C is a hex digit and would otherwise be read as
    // part of the escape. The GPS seconds are those of the last sample: 388800 - 60 = 388740.
    for (const char* part : { "<td class=\"state\">running</td>", "<td class=\"interval\">10 s</td>",
                              "21.50 \xC2\xB0" "C, 50.0 %, 1000.00 hPa", "<td class=\"age\">1 min 5 s</td>",
                              "<td class=\"samples\">180</td>", "<td class=\"barometer\">running</td>",
                              "(GPS week 2450, 388740 s)" })
        EXPECT_NE(north.find(part), std::string::npos) << part << "\n" << north;
    EXPECT_NE(page.find("<tr class=\"state-lost\" data-station=\"Lost\">"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"barometer\">none</td>"), std::string::npos);
    EXPECT_NE(page.find("data-refresh=\"10\""), std::string::npos);
    // 2026-12-24 12:00:00 GPS is 11:59:42 UTC.
    EXPECT_NE(page.find("<span id=\"made-utc\">2026-12-24T11:59:42.000Z</span>"), std::string::npos);
}

TEST_F(RenderTest, PagesOfPlots)
{
    std::vector<StationStatus> many;
    // The names run from S100 to S144, all of the same length, so sorting them as text or by
    // number gives the same order.
    for (int i = 0; i < 45; ++i)
        many.push_back(Status("S" + std::to_string(100 + i), StationState::RUNNING, BarometerState::NONE));
    auto sections = [](const std::string& html) {
        std::size_t n = 0;
        // Stepping on by one character keeps the search from finding the same section again.
        for (std::size_t at = html.find("<section class=\"station\""); at != std::string::npos;
             at = html.find("<section class=\"station\"", at + 1))
            ++n;
        return n;
    };
    const std::string first = OverviewPage(many, m_history, m_time, 1);
    const std::string last = OverviewPage(many, m_history, m_time, 3);
    EXPECT_EQ(sections(first), PLOTS_PER_PAGE);
    // With 20 plots to a page, two full pages take 40 of the 45 stations and leave 5 for the
    // third.
    EXPECT_EQ(sections(last), 5u);
    EXPECT_EQ(OverviewPage(many, m_history, m_time, 99), last);  // past the end: the last
    // The plot of S100 belongs to page 1, so on page 3 its name can come only from the table of
    // stations.
    EXPECT_NE(last.find("data-station=\"S100\""), std::string::npos);  // every row on every page
    EXPECT_NE(first.find("<a href=\"/?page=3\">3</a>"), std::string::npos);
}

TEST_F(RenderTest, SamplesJsonHoldsEachBucket)
{
    // Starting two minutes back gives the buckets at NOW_GPS - 120 and NOW_GPS - 60, filled by the
    // fixture's m = 178 and 179: 20 + 1.78 = 21.78 and 21.79. UTC is 18 s behind GPS, so 11:58:00
    // appears as 11:57:42.
    const std::string json = SamplesJson("North", m_history.Since("North", MinuteOf(NOW_GPS) - 2), m_time);
    // The whole text is compared, so field order, number format and the closing line feed are part
    // of the contract.
    EXPECT_EQ(json,
              "{\"station\":\"North\",\"bucket_seconds\":60,\"points\":[{\"utc\":\"2026-12-24T11:57:42.000Z\","
              "\"gps_week\":2450,\"gps_seconds\":388680,\"temperature_c\":{\"mean\":21.78,\"min\":21.78,\"max\":21.78,"
              "\"samples\":1},\"humidity_percent\":{\"mean\":50,\"min\":50,\"max\":50,\"samples\":1},\"pressure_hpa\":"
              "{\"mean\":1000,\"min\":1000,\"max\":1000,\"samples\":1}},{\"utc\":\"2026-12-24T11:58:42.000Z\","
              "\"gps_week\":2450,\"gps_seconds\":388740,\"temperature_c\":{\"mean\":21.79,\"min\":21.79,\"max\":21.79,"
              "\"samples\":1},\"humidity_percent\":{\"mean\":50,\"min\":50,\"max\":50,\"samples\":1},\"pressure_hpa\":"
              "{\"mean\":1000,\"min\":1000,\"max\":1000,\"samples\":1}}]}\n");
}

TEST_F(RenderTest, MetricsOnePerStation)
{
    // The two numbers are the HTTP request counts, 7 in total and 2 rejected, as the last two
    // lines of the list show.
    const std::string text = MetricsText(m_stations, m_time, { 7, 2 });
    for (const char* line : {
             "qzhost_stations 3\n",
             "qzhost_station_up{station=\"North\"} 1\n",
             "qzhost_station_up{station=\"Lost\"} 0\n",
             "qzhost_station_state{station=\"Lost\",state=\"lost\"} 1\n",
             "qzhost_station_state{station=\"Lost\",state=\"running\"} 0\n",
             "qzhost_station_samples_total{station=\"North\"} 180\n",
             "qzhost_station_last_sample_age_seconds{station=\"North\"} 65\n",
             "qzhost_station_pressure_hectopascals{station=\"North\"} 1000\n",
             "qzhost_station_barometer_up{station=\"North\"} 1\n",
             "# TYPE qzhost_station_unanswered_polls_total counter\n",
             "qzhost_http_requests_total 7\n",
             "qzhost_http_rejected_requests_total 2\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No value, no series: no barometer, no sample yet.
    EXPECT_EQ(text.find("qzhost_station_barometer_up{station=\"<script>"), std::string::npos);
    // Lost has history but no last sample in its status, and the age series depends on the status
    // alone.
    EXPECT_EQ(text.find("qzhost_station_last_sample_age_seconds{station=\"Lost\"}"), std::string::npos);
}

TEST_F(RenderTest, TheOutboxOnlyWithMqtt)
{
    // Leaving out the last argument means there is no outbox, which differs from an empty one: an
    // empty outbox still reports a depth of 0.
    EXPECT_EQ(MetricsText(m_stations, m_time, {}).find("qzhost_outbox"), std::string::npos);
    EXPECT_EQ(StationsJson(m_stations, m_history, m_time).find("\"outbox\""), std::string::npos);
    struct Case {
        OutboxStatus outbox;
        const char* depth;
        const char* age;
        const char* json;
    };
    // For an empty outbox the metrics give an age of 0, but the JSON gives null. An age of 90.7 s
    // is cut to 90, not rounded to 91.
    const Case cases[] = {
        { { 0, 0.0 }, "qzhost_outbox_depth 0\n", "qzhost_outbox_oldest_age_seconds 0\n",
          ",\"outbox\":{\"depth\":0,\"oldest_age_s\":null}}\n" },
        { { 1234, m_time.utc - 90.7 }, "qzhost_outbox_depth 1234\n", "qzhost_outbox_oldest_age_seconds 90\n",
          ",\"outbox\":{\"depth\":1234,\"oldest_age_s\":90}}\n" },
    };
    for (const Case& c : cases) {
        const std::string text = MetricsText(m_stations, m_time, {}, c.outbox);
        for (const char* line : { c.depth, c.age, "# TYPE qzhost_outbox_depth gauge\n",
                                  "# TYPE qzhost_outbox_oldest_age_seconds gauge\n" })
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        const std::string json = StationsJson(m_stations, m_history, m_time, c.outbox);
        // The outbox follows the stations array, so everything after the last closing bracket is
        // the outbox object and the end of the document.
        EXPECT_EQ(json.substr(json.rfind("]")+1), c.json) << json;
        EXPECT_EQ(json.rfind("{\"utc\":", 0), 0u);
    }
}

TEST(ParseSinceTest, UtcOrUnixSeconds)
{
    EXPECT_EQ(ParseSince("2026-12-24T20:00:00Z"), 1798142400.0);
    EXPECT_EQ(ParseSince("2026-12-24T20:00Z"), 1798142400.0);
    EXPECT_EQ(ParseSince("2026-12-24T20:00:01.5Z"), 1798142401.5);
    EXPECT_EQ(ParseSince("1798142400"), 1798142400.0);
    // A time must carry the Z: no zone or an offset such as +01:00 is refused, as are month 13 and
    // hour 24. Numbers have to be finite, so 1e400, too large for a double, fails like nan.
    for (const char* bad : { "", "yesterday", "2026-12-24", "2026-12-24T20:00:00", "2026-13-24T20:00:00Z",
                             "2026-12-24T20:00:00+01:00", "1e400", "nan", "2026-12-24T24:00:00Z" })
        EXPECT_FALSE(ParseSince(bad)) << bad;
}

TEST(AgeTextTest, Words)
{
    // A negative age, as when the sample's clock runs ahead, shows as zero.
    EXPECT_EQ(AgeText(-3), "0 s");
    EXPECT_EQ(AgeText(59.9), "59 s");
    // At most the two largest units appear and the rest is cut off: 200 = 3 * 60 + 20, 7500 = 2 *
    // 3600 + 5 * 60, and the single second beyond 3 d 4 h is dropped.
    EXPECT_EQ(AgeText(200), "3 min 20 s");
    EXPECT_EQ(AgeText(7500), "2 h 5 min");
    EXPECT_EQ(AgeText(3 * 86400 + 4 * 3600 + 1), "3 d 4 h");
}

}  // namespace
}  // namespace qzhost
