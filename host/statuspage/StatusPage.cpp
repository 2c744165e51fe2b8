/*
 * Builds the status page's HTML as strings from station states, history buckets and one PageTime.
 * OverviewPage makes a table with one Row per station and then the plots for one page of stations,
 * for which it reads the history itself; StationPlots and StationTablePage are handed their
 * buckets. StationPlots yields a fragment that serves both inside the overview and alone, so the
 * two agree. Names, devices and problems are escaped where they enter the markup, because the cell
 * helper inserts its text as it is.
 */
#include "statuspage/StatusPage.h"

#include <algorithm>
#include <cmath>

#include "clock/GpsCalendar.h"
#include "statuspage/Escape.h"
#include "statuspage/PlotSvg.h"

namespace qzhost {

namespace {

constexpr int REFRESH_MIN_S = 1;
constexpr int REFRESH_MAX_S = 30;

// Escapes the title, so callers pass it raw. The html element stays open, and the caller writes
// the body and closes it.
std::string Head(const std::string& title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + HtmlEscape(title) + "</title><link rel=\"stylesheet\" href=\"/assets/page.css\"></head>";
}

// Inserts both arguments unchanged so that text can hold tags; whatever comes from outside must be
// escaped before the call.
std::string Cell(const std::string& cls, const std::string& text)
{
    return "<td class=\"" + cls + "\">" + text + "</td>";
}

// Encodes the name for use in a URL path. The callers still escape the result for the attribute
// that it goes into.
std::string StationLink(const std::string& name, const std::string& what)
{
    return "/stations/" + UrlEncode(name) + "/" + what;
}

// A value missing from the reading shows as a dash through ShowValue, while the others still
// appear.
std::string LastSample(const StationStatus& s, const PageTime& time)
{
    if (!s.last)
        return "<span class=\"none\">none yet</span>";
    const Reading& l = *s.last;
    return "<span class=\"values\">" + ShowValue(TEMPERATURE, l.temperature) + " " + InfoOf(TEMPERATURE).unit +
           ", " + ShowValue(HUMIDITY, l.humidity) + " " + InfoOf(HUMIDITY).unit + ", " +
           ShowValue(PRESSURE, l.pressure) + " " + InfoOf(PRESSURE).unit + "</span> <span class=\"when\">" +
           time.Utc(l.gpsSeconds) + " (" + GpsText(l.gpsSeconds) + ")</span>";
}

std::string Row(const StationStatus& s, const PageTime& time)
{
    const std::string state = StateName(s.state);
    // Escaped piece by piece, since the cell also holds tags that must stay tags.
    std::string stateCell = HtmlEscape(state);
    if (!s.problem.empty())
        stateCell += "<span class=\"problem\">: " + HtmlEscape(s.problem) + "</span>";
    std::string device = HtmlEscape(s.device);
    if (!s.barometerDevice.empty())
        device += "<br><span class=\"barometer-device\">" + HtmlEscape(s.barometerDevice) + "</span>";
    // A space would split the name into two classes, so a state of two words is joined with a
    // hyphen.
    std::string cls = "state-" + state;
    std::replace(cls.begin(), cls.end(), ' ', '-');
    // The age is measured at the page's own time, so it agrees with the clock in the header;
    // without a sample it is a dash.
    return "<tr class=\"" + cls + "\" data-station=\"" + HtmlEscape(s.name) + "\">" +
           "<th scope=\"row\" class=\"name\"><a href=\"" + HtmlEscape(StationLink(s.name, "table")) + "\">" +
           HtmlEscape(s.name) + "</a></th>" + Cell("state", stateCell) + Cell("device", device) +
           Cell("interval", std::to_string(s.interval) + " s") + Cell("last", LastSample(s, time)) +
           Cell("age", s.last ? AgeText(time.utc - s.lastUtc) : std::string("\xE2\x80\x93")) +
           Cell("samples", std::to_string(s.samples)) + Cell("lost", std::to_string(s.lost)) +
           Cell("unanswered", std::to_string(s.unansweredPolls)) + Cell("barometer", StateName(s.barometer)) + "</tr>";
}

std::string Clock(const PageTime& time)
{
    return "<p class=\"clock\">Made at <span id=\"made-utc\">" + IsoUtc(time.utc) + "</span> UTC, <span id=\"made-gps\">" +
           GpsText(time.gps) + "</span>.</p>";
}

}  // namespace

std::string AgeText(double seconds)
{
    // A sample stamped later than the page's time has a negative age and shows as "0 s".
    const long long s = std::max(0LL, static_cast<long long>(std::floor(seconds)));
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    // The rest is cut off, not rounded: 7530 s gives 2 h, and of the 330 s left, 5 min.
    if (s < 86400)
        return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
    return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
}

std::string StationPlots(const StationStatus& station, const std::vector<Bucket>& buckets, const PageTime& time)
{
    // One gap width, from the station's present interval, holds for all the buckets given.
    const int gap = GapMinutes(station.interval);
    std::string out = "<div class=\"plots\" data-station=\"" + HtmlEscape(station.name) + "\" data-history=\"" +
                      std::to_string(buckets.size()) + "\">";
    // Goes through the quantities by number, so Quantity must run from 0 without holes.
    for (int q = 0; q < QUANTITIES; ++q) {
        const Quantity quantity = static_cast<Quantity>(q);
        out += "<figure><figcaption>" + std::string(InfoOf(quantity).title) + " (" + InfoOf(quantity).unit +
               ")</figcaption>" + PlotSvg(quantity, buckets, time, gap, station.name) + "</figure>";
    }
    return out + "</div>";
}

std::string OverviewPage(const std::vector<StationStatus>& stations, const HistoryStore& history,
                         const PageTime& time, std::size_t page)
{
    // Rounds up, with one page even when there are no stations: 41 stations at 20 a page make 3
    // pages. Asked for page 9, the clamp gives 3; asked for 0, it gives 1.
    const std::size_t pages = std::max<std::size_t>(1, (stations.size() + PLOTS_PER_PAGE - 1) / PLOTS_PER_PAGE);
    page = std::clamp<std::size_t>(page, 1, pages);
    // The shortest station interval, held between the two bounds: intervals of 10 s and 60 s give
    // 10, and no stations give 30.
    int refresh = REFRESH_MAX_S;
    for (const StationStatus& s : stations)
        refresh = std::min(refresh, std::max(s.interval, REFRESH_MIN_S));

    std::string out = Head("qzhost stations");
    out.reserve(256 * 1024);
    out += "<body data-refresh=\"" + std::to_string(refresh) + "\" data-page=\"" + std::to_string(page) + "\">";
    out += "<header><h1>Stations</h1>" + Clock(time) +
           "<noscript><p class=\"note\">This page shows the state when it was made; reload it to see newer "
           "samples.</p></noscript></header><main>";
    out += "<table class=\"stations\"><thead><tr><th scope=\"col\">Station</th><th scope=\"col\">State</th>"
           "<th scope=\"col\">Device</th><th scope=\"col\">Interval</th><th scope=\"col\">Last sample</th>"
           "<th scope=\"col\">Age</th><th scope=\"col\">Samples</th><th scope=\"col\">Lost</th>"
           "<th scope=\"col\">Unanswered polls</th><th scope=\"col\">Barometer</th></tr></thead><tbody>";
    // Every station has its row whichever page is asked for; only the plots are split into pages.
    for (const StationStatus& s : stations)
        out += Row(s, time);
    out += "</tbody></table>";
    if (stations.empty())
        out += "<p class=\"note\">No station runs.</p>";

    // Written both above and below the plots, and left empty when one page holds them all.
    std::string nav;
    if (pages > 1) {
        nav = "<nav class=\"pages\">Plots of stations, page:";
        for (std::size_t p = 1; p <= pages; ++p)
            nav += p == page ? " <strong>" + std::to_string(p) + "</strong>"
                             : " <a href=\"/?page=" + std::to_string(p) + "\">" + std::to_string(p) + "</a>";
        nav += "</nav>";
    }
    out += nav + "<div class=\"stations-plots\">";
    const std::size_t first = (page - 1) * PLOTS_PER_PAGE;
    // Only stations whose plots are shown have their history read. On page 3 of 41 stations, first
    // is 40 and the loop makes a single section.
    for (std::size_t i = first; i < std::min(stations.size(), first + PLOTS_PER_PAGE); ++i) {
        const StationStatus& s = stations[i];
        out += "<section class=\"station\" data-station=\"" + HtmlEscape(s.name) + "\"><h2>" + HtmlEscape(s.name) +
               "</h2>" + StationPlots(s, history.Since(s.name, time.FirstMinute()), time) +
               "<p class=\"links\"><a href=\"" + HtmlEscape(StationLink(s.name, "table")) +
               "\">Table of the last 24 hours</a></p></section>";
    }
    // The script comes last, so that the elements above exist when it runs.
    out += "</div>" + nav + "</main><div id=\"hover\" class=\"hover\" hidden></div>"
                            "<script src=\"/assets/page.js\"></script></body></html>\n";
    return out;
}

std::string StationTablePage(const StationStatus& station, const std::vector<Bucket>& buckets, const PageTime& time)
{
    std::string out = Head(station.name + " \xE2\x80\x94 qzhost");
    out += "<body><header><p><a href=\"/\">All stations</a></p><h1>" + HtmlEscape(station.name) + "</h1>" + Clock(time) +
           "<p>One row per minute of the last 24 hours: the mean, least and greatest value of the samples in it.</p>"
           "</header><main><table class=\"history\"><thead><tr><th scope=\"col\">UTC</th>"
           "<th scope=\"col\">GPS week</th><th scope=\"col\">GPS seconds</th><th scope=\"col\">Samples</th>";
    for (int q = 0; q < QUANTITIES; ++q) {
        const QuantityInfo& info = InfoOf(static_cast<Quantity>(q));
        out += "<th scope=\"col\">" + std::string(info.title) + " (" + info.unit + ") mean, min, max</th>";
    }
    out += "</tr></thead><tbody>";
    // Runs backwards, so that buckets in ascending order give a table with the newest minute on
    // top.
    for (auto it = buckets.rbegin(); it != buckets.rend(); ++it) {
        const Bucket& b = *it;
        const GpsWeekTime w = ToWeekTime(b.StartGps());
        // Counts differ where readings lack a value, so the greatest one stands for the minute: 6,
        // 6 and 0 show as 6.
        int samples = 0;
        for (int q = 0; q < QUANTITIES; ++q)
            samples = std::max<int>(samples, b.count[q]);
        out += "<tr><td>" + time.Utc(b.StartGps()) + "</td><td>" + std::to_string(w.week) + "</td><td>" +
               std::to_string(static_cast<long long>(w.secondsOfWeek)) + "</td><td>" + std::to_string(samples) + "</td>";
        for (int q = 0; q < QUANTITIES; ++q) {
            const Quantity quantity = static_cast<Quantity>(q);
            // A quantity without values still takes one cell, which keeps the columns aligned.
            out += b.Has(quantity) ? "<td>" + ShowValue(quantity, b.value[q].mean) + ", " +
                                         ShowValue(quantity, b.value[q].min) + ", " +
                                         ShowValue(quantity, b.value[q].max) + "</td>"
                                   : std::string("<td class=\"none\">\xE2\x80\x93</td>");
        }
        out += "</tr>";
    }
    out += "</tbody></table>";
    if (buckets.empty())
        out += "<p class=\"note\">No samples in the last 24 hours.</p>";
    return out + "</main></body></html>\n";
}

// Escapes what itself, so a message that quotes a name from the request is passed raw.
std::string NotFoundPage(const std::string& what)
{
    return Head("Not found") + "<body><main><h1>Not found</h1><p>" + HtmlEscape(what) +
           "</p><p><a href=\"/\">All stations</a></p></main></body></html>\n";
}

}  // namespace qzhost
