/*
 * Draws one quantity's buckets as a self-contained SVG string. PlotSvg goes over the buckets once
 * for the value range and the number of points, fixes both scales from them, and then appends
 * axes, band and mean line in that order, so that later shapes lie over earlier ones. The table of
 * quantities supplies names, units, decimals and the least axis span, and other code reaches it
 * through InfoOf and ShowValue. The buckets must come in ascending order of minute, since the line
 * compares each one with the one before.
 */
#include "statuspage/PlotSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "clock/GpsCalendar.h"
#include "statuspage/Escape.h"

namespace qzhost {

namespace {

// The drawing's own units; the page scales it to its width.
constexpr double WIDTH = 480, HEIGHT = 168;
constexpr double LEFT = 52, RIGHT = 470, TOP = 20, BOTTOM = 128;
constexpr int TICK_HOURS = 3;
constexpr int Y_TICKS = 4;
constexpr const char* MISSING_VALUE = "\xE2\x80\x93";  // en dash

// Indexed by Quantity, so the rows must keep the order of its values. The "C" is a literal of its
// own because the hex escape before it would otherwise take it as a further digit.
const QuantityInfo INFOS[QUANTITIES] = {
    { "temperature", "Temperature", "\xC2\xB0" "C", 2, 1.0 },
    { "humidity", "Relative humidity", "%", 1, 5.0 },
    { "pressure", "Pressure", "hPa", 2, 2.0 },
};

std::string Fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A step of 1, 2 or 5 times a power of ten that cuts span into about n parts.
double NiceStep(double span, int n)
{
    // A span of 10 in 4 parts gives raw 2.5 and power 1, so the step is 5. The span must be above
    // zero for the logarithm to be finite.
    const double raw = span / n;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

}  // namespace

const QuantityInfo& InfoOf(Quantity q) { return INFOS[q]; }

int GapMinutes(int intervalSeconds)
{
    // Rounds the interval up to whole buckets, an interval below 1 counting as one second. With
    // buckets of 60 s, 90 s takes 2 buckets and so allows a gap of 4 minutes.
    const int perBucket = (std::max(intervalSeconds, 1) + BUCKET_SECONDS - 1) / BUCKET_SECONDS;
    return std::max(2, 2 * perBucket);
}

std::string ShowValue(Quantity q, double value)
{
    return IsMissing(value) ? MISSING_VALUE : Fixed(value, INFOS[q].decimals);
}

std::string PlotSvg(Quantity q, const std::vector<Bucket>& buckets, const PageTime& time, int gapMinutes,
                    const std::string& stationName)
{
    const QuantityInfo& info = INFOS[q];
    const std::int64_t first = time.FirstMinute();
    // The range starts inverted, so that the first bucket found sets both ends.
    double low = INFINITY, high = -INFINITY;
    std::size_t points = 0;
    for (const Bucket& b : buckets) {
        // The band and the line below skip the same buckets, so the scale fits just what is drawn.
        if (!b.Has(q) || b.minute < first)
            continue;
        low = std::min(low, static_cast<double>(b.value[q].min));
        high = std::max(high, static_cast<double>(b.value[q].max));
        ++points;
    }
    // Without points the infinities would reach the scale.
    if (points == 0) {
        low = 0;
        high = info.minSpan;
    }
    // Keeps a nearly flat curve from filling the whole height, and yOf from dividing by zero.
    // Temperatures from 20.0 to 20.2 are widened about 20.1 to the range 19.6 to 20.6.
    if (high - low < info.minSpan) {
        const double mid = (high + low) / 2;
        low = mid - info.minSpan / 2;
        high = mid + info.minSpan / 2;
    }
    const double step = NiceStep(high - low, Y_TICKS);
    // Both ends move outward to multiples of the step, so that the outermost ticks lie on the
    // frame: 19.6 to 20.6 with a step of 0.5 becomes 19.5 to 21.
    low = std::floor(low / step) * step;
    high = std::ceil(high / step) * step;

    // Takes a GPS minute; the band and the line add 0.5 to stand at the middle of theirs.
    auto xOf = [&](double minute) {
        return LEFT + (minute - static_cast<double>(first)) / HISTORY_BUCKETS * (RIGHT - LEFT);
    };
    // y grows downward in SVG, so low lands on BOTTOM and high on TOP.
    auto yOf = [&](double v) { return BOTTOM - (v - low) / (high - low) * (BOTTOM - TOP); };
    auto num = [](double v) { return Fixed(v, 1); };

    std::string svg;
    svg.reserve(64 * 1024);
    svg += "<svg class=\"plot " + std::string(info.key) + "\" data-quantity=\"" + info.key + "\" data-first-minute=\"" +
           std::to_string(first) + "\" data-minutes=\"" + std::to_string(HISTORY_BUCKETS) + "\" data-x0=\"" +
           num(LEFT) + "\" data-x1=\"" + num(RIGHT) + "\" data-points=\"" + std::to_string(points) +
           "\" viewBox=\"0 0 " + num(WIDTH) + " " + num(HEIGHT) + "\" role=\"img\" aria-label=\"" + info.title +
           " of " + HtmlEscape(stationName) + " over the last 24 hours\">";
    svg += "<title>" + std::string(info.title) + " (" + info.unit + "), last 24 hours</title>";

    // Axes, grid and labels.
    svg += "<g class=\"axis\">";
    // The half step of slack keeps the top tick when repeated adding leaves v slightly above high.
    for (double v = low; v <= high + step / 2; v += step) {
        const std::string y = num(yOf(v));
        svg += "<line class=\"grid\" x1=\"" + num(LEFT) + "\" x2=\"" + num(RIGHT) + "\" y1=\"" + y + "\" y2=\"" + y +
               "\"/><text class=\"ytick\" x=\"" + num(LEFT - 6) + "\" y=\"" + num(yOf(v) + 4) + "\">" +
               Fixed(v, step < 1 ? (step < 0.1 ? 2 : 1) : 0) + "</text>";
    }
    // Ticks on whole UTC hours; GPS time runs ahead of UTC by the leap seconds.
    const double firstGps = static_cast<double>(first) * BUCKET_SECONDS;
    const double firstUtc = time.UnixOf(firstGps);
    // Reads the leap seconds back from the conversion at the window's start and uses them for the
    // whole axis; without a conversion this is 0.
    const double leap = firstGps + UNIX_TIME_OF_GPS_EPOCH - firstUtc;
    const double tickSeconds = TICK_HOURS * 3600.0;
    // Starts at the next multiple of TICK_HOURS: a window that begins at 13:20 UTC has its first
    // tick at 15:00.
    for (double utc = std::ceil(firstUtc / tickSeconds) * tickSeconds; utc <= firstUtc + HISTORY_BUCKETS * 60.0;
         utc += tickSeconds) {
        // Back to GPS minutes, which xOf expects.
        const double x = xOf((utc - UNIX_TIME_OF_GPS_EPOCH + leap) / BUCKET_SECONDS);
        const CivilTime c = ToCivil(static_cast<std::int64_t>(utc));
        char label[16];
        std::snprintf(label, sizeof label, "%02d:%02d", c.hour, c.minute);
        svg += "<line class=\"grid\" x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(TOP) + "\" y2=\"" +
               num(BOTTOM + 4) + "\"/><text class=\"xtick\" x=\"" + num(x) + "\" y=\"" + num(BOTTOM + 15) + "\">" +
               label + "</text>";
    }
    svg += "<line class=\"frame\" x1=\"" + num(LEFT) + "\" x2=\"" + num(LEFT) + "\" y1=\"" + num(TOP) + "\" y2=\"" +
           num(BOTTOM) + "\"/><line class=\"frame\" x1=\"" + num(LEFT) + "\" x2=\"" + num(RIGHT) + "\" y1=\"" +
           num(BOTTOM) + "\" y2=\"" + num(BOTTOM) + "\"/>";
    svg += "<text class=\"unit\" x=\"" + num(LEFT - 6) + "\" y=\"" + num(TOP - 8) + "\">" + info.unit + "</text>";
    svg += "<text class=\"xlabel\" x=\"" + num((LEFT + RIGHT) / 2) + "\" y=\"" + num(HEIGHT - 4) +
           "\">UTC, last 24 hours (GPS time = UTC + " + Fixed(leap, 0) + " s)</text>";
    svg += "</g>";

    // The band: one upright stroke per minute whose values spread.
    std::string band;
    for (const Bucket& b : buckets) {
        if (!b.Has(q) || b.minute < first)
            continue;
        const double yMin = yOf(b.value[q].min), yMax = yOf(b.value[q].max);
        // yMin is the larger number, being lower in the drawing. A spread under half a unit gets
        // no stroke.
        if (yMin - yMax < 0.5)
            continue;
        band += "M" + num(xOf(b.minute + 0.5)) + " " + num(yMin) + "V" + num(yMax);
    }
    if (!band.empty())
        svg += "<path class=\"band\" d=\"" + band + "\"/>";

    // The means, broken where the value is missing.
    std::string line, lone;
    std::int64_t previous = 0;
    std::size_t run = 0;
    bool open = false;
    // Ends the current run and resets its state, so that a second call in a row, as at consecutive
    // buckets without the value, writes nothing.
    auto close = [&] {
        if (open)
            svg += "<polyline class=\"line\" points=\"" + line + "\"/>";
        if (run == 1)  // a line of one point draws nothing
            svg += lone;
        line.clear();
        open = false;
        run = 0;
    };
    for (const Bucket& b : buckets) {
        if (b.minute < first)
            continue;
        if (!b.Has(q)) {
            close();
            continue;
        }
        // Minutes that have no bucket show only as a jump in the numbers: with a gap of 2, minutes
        // 10 and 12 are joined, 10 and 13 are not.
        if (open && b.minute - previous > gapMinutes)
            close();
        if (open)
            line += ' ';
        const std::string x = num(xOf(b.minute + 0.5)), y = num(yOf(b.value[q].mean));
        line += x + "," + y;
        lone = "<circle class=\"dot\" cx=\"" + x + "\" cy=\"" + y + "\" r=\"1.5\"/>";
        ++run;
        open = true;
        previous = b.minute;
    }
    // The last run has no later bucket to end it.
    close();
    if (points == 0)
        svg += "<text class=\"empty\" x=\"" + num((LEFT + RIGHT) / 2) + "\" y=\"" + num((TOP + BOTTOM) / 2) + "\">" +
               (q == PRESSURE ? "no pressure" : "no samples") + " in the last 24 hours</text>";
    svg += "</svg>";
    return svg;
}

}  // namespace qzhost
