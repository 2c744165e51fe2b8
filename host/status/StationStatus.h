// What the host knows of each station while it runs: state, devices, the
// last sample and its counts. One board per host; the UI thread writes it,
// and any thread (status command, network sinks, the status page) reads a
// copy of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "sinks/Sample.h"

namespace qzhost {

// One byte each, beside the interval in the board's records.
enum class StationState : std::uint8_t { STARTING, RUNNING, NOT_ANSWERING, LOST, FAILED };
enum class BarometerState : std::uint8_t { NONE, RUNNING, NOT_ANSWERING, FAILED };

// The words status outputs show: "starting", "running", "not answering",
// "lost", "failed"; for a barometer also "none".
const char* StateName(StationState state);
const char* StateName(BarometerState state);

struct StationStatus {
    std::string name;
    std::string device;           // the probe's device as configured
    std::string barometerDevice;  // empty without a barometer
    std::string problem;  // why the station failed or went quiet; empty otherwise
    int interval = 0;             // seconds
    StationState state = StationState::STARTING;
    BarometerState barometer = BarometerState::NONE;

    std::optional<Reading> last;  // the newest sample's values; its station is name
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

// A change to one station's status, called at once and never kept: a
// reference to the caller's function, so that a change made with every
// sample costs no allocation.
class StatusChange {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, StatusChange>>>
    StatusChange(F&& change)  // NOLINT: taken implicitly, as std::function would be
        : m_change(const_cast<void*>(static_cast<const void*>(std::addressof(change)))),
          m_call([](void* f, StationStatus& status) { (*static_cast<std::remove_reference_t<F>*>(f))(status); })
    {
    }
    void operator()(StationStatus& status) const { m_call(m_change, status); }

private:
    void* m_change;
    void (*m_call)(void*, StationStatus&);
};

class StatusBoard {
    // The board keeps each station once, ordered by its name, which no
    // change alters.
    struct ByName {
        using is_transparent = void;
        bool operator()(const StationStatus& a, const StationStatus& b) const { return a.name < b.name; }
        bool operator()(const StationStatus& a, const std::string& b) const { return a.name < b; }
        bool operator()(const std::string& a, const StationStatus& b) const { return a < b.name; }
    };

public:
    using Listener = std::function<void(const StationStatus&)>;

    // Where one writer's station sits on the board, kept by the writer so
    // that its changes with every sample need no search among thousands;
    // a removal from the board makes every place search once more.
    class Place {
        friend class StatusBoard;
        std::set<StationStatus, ByName>::iterator m_at;
        std::uint64_t m_removals = ~std::uint64_t{ 0 };
    };

    // Writers: each change is shown to the listeners after the board's lock
    // is let go, on the writer's thread; a listener must not block.
    void Update(const std::string& name, StatusChange change);
    // The same; place is this name's alone.
    void Update(const std::string& name, StatusChange change, Place& place);
    // The station's samples lost stay in LostTotal.
    void Remove(const std::string& name);
    void Listen(Listener listener);

    // Samples some output could not take, of every station the board has
    // held, removed ones included.
    std::uint64_t LostTotal() const;

    // Readers: copies, sorted by name.
    std::vector<StationStatus> Snapshot() const;
    std::optional<StationStatus> Find(const std::string& name) const;

    // The publisher's thread sets the outbox's figures; none without MQTT.
    void SetOutbox(const OutboxStatus& outbox);
    std::optional<OutboxStatus> Outbox() const;

private:
    void Change(const std::string& name, StatusChange change, Place* place);

    mutable std::mutex m_mutex;
    std::set<StationStatus, ByName> m_stations;
    std::uint64_t m_removals = 0;  // places taken before one must search
    std::uint64_t m_lostRemoved = 0;  // of stations no longer on the board
    // Replaced whole by Listen, so a writer holds the list it calls without
    // copying it.
    std::shared_ptr<const std::vector<Listener>> m_listeners;
    std::optional<OutboxStatus> m_outbox;
};

}  // namespace qzhost
