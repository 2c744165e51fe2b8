/*
 * Renders the /metrics text from the station states, the server counts and, with MQTT, the outbox
 * status. MetricsText drives a Writer, which appends to a single string: Family writes a metric's
 * HELP and TYPE lines and Line one series below them. The format wants all series of a metric
 * together, so the code goes metric by metric and visits the stations anew for each. PerStation
 * does this with a function that may return no value, which leaves that station's series out.
 */
#include "statuspage/Metrics.h"

#include <functional>
#include <optional>

#include "statuspage/Escape.h"

namespace qzhost {

namespace {

// Also the order of the state series. A state absent from this list would leave its stations with
// 0 in every series.
constexpr StationState STATES[] = { StationState::STARTING, StationState::RUNNING, StationState::NOT_ANSWERING,
                                    StationState::LOST, StationState::FAILED };

using Value = std::function<std::optional<double>(const StationStatus&)>;

class Writer {
public:
    Writer(const std::vector<StationStatus>& stations) : m_stations(stations) {}

    void Family(const char* name, const char* type, const char* help)
    {
        m_out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // labels must come ready-made and escaped, as from Label; when it is empty the braces are left
    // out, as in "qzhost_stations 3".
    void Line(const std::string& name, const std::string& labels, double value)
    {
        m_out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + FormatNumber(value) + "\n";
    }
    // One series per station that has a value.
    void PerStation(const char* name, const char* type, const char* help, const Value& value)
    {
        // The header is written even when no station has a value.
        Family(name, type, help);
        for (const StationStatus& s : m_stations)
            if (const std::optional<double> v = value(s))
                Line(name, Label(s), *v);
    }
    static std::string Label(const StationStatus& s) { return "station=\"" + MetricLabel(s.name) + "\""; }
    // Callable on an rvalue only, as it empties the Writer; hence the std::move at the end of
    // MetricsText.
    std::string Text() && { return std::move(m_out); }

private:
    // A reference, so the vector must outlive the Writer; MetricsText keeps the Writer within one
    // call.
    const std::vector<StationStatus>& m_stations;
    std::string m_out;
};

// The member pointer lets one function serve temperature, humidity and pressure. A missing value
// leaves the series out rather than showing a number that could be taken for a measurement.
std::optional<double> LastValue(const StationStatus& s, double Reading::*field)
{
    if (!s.last || IsMissing((*s.last).*field))
        return std::nullopt;
    return (*s.last).*field;
}

}  // namespace

std::string MetricsText(const std::vector<StationStatus>& stations, const PageTime& time, const ServerCounts& counts,
                        const std::optional<OutboxStatus>& outbox)
{
    Writer w(stations);
    w.Family("qzhost_stations", "gauge", "Stations the host runs or tries to run.");
    w.Line("qzhost_stations", "", static_cast<double>(stations.size()));
    w.PerStation("qzhost_station_up", "gauge", "1 while the probe's connection is open, else 0.",
                 [](const StationStatus& s) {
                     // A station that does not answer still has its connection open and counts as
                     // up.
                     return s.state == StationState::RUNNING || s.state == StationState::NOT_ANSWERING ? 1.0 : 0.0;
                 });
    // Not a PerStation metric, since each station gets five series, one per state: three stations
    // make 15 lines, with a single 1 for each station.
    w.Family("qzhost_station_state", "gauge", "1 for the station's state, 0 for the others.");
    for (const StationStatus& s : stations)
        for (StationState state : STATES)
            w.Line("qzhost_station_state", Writer::Label(s) + ",state=\"" + StateName(state) + "\"",
                   s.state == state ? 1.0 : 0.0);
    w.PerStation("qzhost_station_barometer_up", "gauge",
                 "1 while the barometer answers, 0 when it does not; none without a barometer.",
                 [](const StationStatus& s) -> std::optional<double> {
                     // Having no barometer is not the same as having a silent one, so the series
                     // is left out instead of being 0.
                     if (s.barometer == BarometerState::NONE)
                         return std::nullopt;
                     return s.barometer == BarometerState::RUNNING ? 1.0 : 0.0;
                 });
    w.PerStation("qzhost_station_interval_seconds", "gauge", "Seconds between polls.",
                 [](const StationStatus& s) { return static_cast<double>(s.interval); });
    w.PerStation("qzhost_station_samples_total", "counter", "Samples taken from the driver.",
                 [](const StationStatus& s) { return static_cast<double>(s.samples); });
    w.PerStation("qzhost_station_lost_samples_total", "counter", "Samples that some output could not take.",
                 [](const StationStatus& s) { return static_cast<double>(s.lost); });
    w.PerStation("qzhost_station_unanswered_polls_total", "counter", "Intervals that passed without a sample.",
                 [](const StationStatus& s) { return static_cast<double>(s.unansweredPolls); });
    w.PerStation("qzhost_station_last_sample_age_seconds", "gauge", "Seconds since the newest sample was taken.",
                 [&time](const StationStatus& s) -> std::optional<double> {
                     if (!s.last)
                         return std::nullopt;
                     // Clamped, as a clock set back after the sample would give a negative age;
                     // utc 1000 and lastUtc 997.5 give 2.5.
                     return std::max(0.0, time.utc - s.lastUtc);
                 });
    w.PerStation("qzhost_station_temperature_celsius", "gauge", "Temperature of the newest sample.",
                 [](const StationStatus& s) { return LastValue(s, &Reading::temperature); });
    w.PerStation("qzhost_station_relative_humidity_percent", "gauge", "Relative humidity of the newest sample.",
                 [](const StationStatus& s) { return LastValue(s, &Reading::humidity); });
    w.PerStation("qzhost_station_pressure_hectopascals", "gauge",
                 "Pressure of the newest sample; none while it is missing.",
                 [](const StationStatus& s) { return LastValue(s, &Reading::pressure); });
    w.Family("qzhost_http_requests_total", "counter", "Requests the status page answered.");
    w.Line("qzhost_http_requests_total", "", static_cast<double>(counts.requests));
    w.Family("qzhost_http_rejected_requests_total", "counter",
             "Requests turned away as malformed, too large or too many.");
    w.Line("qzhost_http_rejected_requests_total", "", static_cast<double>(counts.rejected));
    // Without an outbox both metrics are absent altogether, headers included, so a depth of 0
    // means an empty outbox and not a missing one.
    if (outbox) {
        w.Family("qzhost_outbox_depth", "gauge", "Samples in the MQTT outbox waiting for the broker.");
        w.Line("qzhost_outbox_depth", "", static_cast<double>(outbox->depth));
        w.Family("qzhost_outbox_oldest_age_seconds", "gauge",
                 "Seconds the oldest sample in the MQTT outbox has waited; 0 when none waits.");
        w.Line("qzhost_outbox_oldest_age_seconds", "", OldestAge(*outbox, time.utc));
    }
    return std::move(w).Text();
}

}  // namespace qzhost
