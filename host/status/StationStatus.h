// What the host knows of each station while it runs: state, devices, the
// last sample and its counts. One board per host; the UI thread writes it,
// and any thread (status command, network sinks, the status page) reads a
// copy of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sinks/Sample.h"

namespace qzhost {

enum class StationState { STARTING, RUNNING, NOT_ANSWERING, LOST, FAILED };
enum class BarometerState { NONE, RUNNING, NOT_ANSWERING, FAILED };

// The words status outputs show: "starting", "running", "not answering",
// "lost", "failed"; for a barometer also "none".
const char* StateName(StationState state);
const char* StateName(BarometerState state);

struct StationStatus {
    std::string name;
    std::string device;           // the probe's device as configured
    std::string barometerDevice;  // empty without a barometer
    int interval = 0;             // seconds
    StationState state = StationState::STARTING;
    BarometerState barometer = BarometerState::NONE;
    std::string problem;  // why the station failed or went quiet; empty otherwise

    std::optional<Sample> last;  // the newest sample
    double lastUtc = 0.0;        // when the host took it: seconds since 1970, UTC

    std::uint64_t samples = 0;          // taken from the driver
    std::uint64_t lost = 0;             // samples some output could not take
    std::uint64_t unansweredPolls = 0;  // intervals that passed without a sample
};

// The host's MQTT outbox as its publisher last saw it: host-wide, not per
// station.
struct OutboxStatus {
    std::uint64_t depth = 0;  // samples waiting for the broker
    double oldestUtc = 0.0;   // when the oldest of them was taken; 0 when none waits
};
// Whole seconds the oldest waiting sample has waited at nowUtc; 0 when none.
double OldestAge(const OutboxStatus& outbox, double nowUtc);

class StatusBoard {
public:
    using Listener = std::function<void(const StationStatus&)>;

    // Writers: each change is shown to the listeners after the board's lock
    // is let go, on the writer's thread; a listener must not block.
    void Update(const std::string& name, const std::function<void(StationStatus&)>& change);
    void Remove(const std::string& name);
    void Listen(Listener listener);

    // Readers: copies, sorted by name.
    std::vector<StationStatus> Snapshot() const;
    std::optional<StationStatus> Find(const std::string& name) const;

    // The publisher's thread sets the outbox's figures; none without MQTT.
    void SetOutbox(const OutboxStatus& outbox);
    std::optional<OutboxStatus> Outbox() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, StationStatus> m_stations;
    std::vector<Listener> m_listeners;  // added before the stations start
    std::optional<OutboxStatus> m_outbox;
};

}  // namespace qzhost
