// The stations kept in the settings store under Stations\NAME: adding,
// listing, removing and reading them, and the simulated default station.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzhost/CommandLine.h"
#include "host_sdk/StationSettings.h"

namespace qzhost {

constexpr const char* STATIONS_KEY = "Stations";
constexpr const char* PROBE_SUBKEY = "Probe";
constexpr const char* BAROMETER_CONNECTIONS_SUBKEY = station_settings::BAROMETER_CONNECTIONS;
constexpr const char* VALUE_INTERVAL = "Interval";
constexpr const char* VALUE_ADD_BAROMETER = station_settings::ADD_BAROMETER;
constexpr const char* VALUE_CONNECTION_NAME = station_settings::CONNECTION_NAME;
constexpr const char* VALUE_MARKER = "Marker Name";
constexpr const char* VALUE_POSITION = "Sensor Position";
constexpr const char* VALUE_DEVICE = "Device";
constexpr const char* VALUE_SITE_ID = "Site ID";  // RINEX nine-character site id
constexpr const char* VALUE_RUN_BY = "Run By";    // RINEX RUN BY: the agency
constexpr int DEFAULT_INTERVAL_SECONDS = station_settings::DEFAULT_INTERVAL;

constexpr const char* DEMO_STATION = "Demo";
constexpr const char* DEMO_BAROMETER = "Demo PTB220";

std::string StationKey(const std::string& name);

// Station names match without regard to ASCII case, as the store's keys do.
std::string FoldCase(std::string text);

// A name is one key element: not empty, no '\' and no control characters.
bool CheckStationName(const std::string& name, std::string& error);

// A digest of every key and value below a station's key: what tells a
// change, kept by every running station instead of the text itself.
struct Fingerprint {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const Fingerprint&) const = default;
};
Fingerprint FingerprintOf(std::string_view text);

// What a running station needs to know of its settings.
struct StationConfig {
    std::string name;
    std::string key;       // Stations\NAME
    std::string probeKey;  // Stations\NAME\Probe
    int interval = DEFAULT_INTERVAL_SECONDS;
    std::string intervalProblem;  // why the stored interval was not used
    std::string marker;           // empty: the station's name
    std::optional<Position> position;
    std::string positionProblem;
    bool addBarometer = false;
    bool hasProbe = false;  // a probe connection is kept
    // The devices of the probe and, when one is added, the barometer.
    std::string probeDevice;
    std::string barometerDevice;
    std::string siteId;  // RINEX site id, checked; empty: from the marker
    std::string runBy;
    // Of every key and value below the station's key, to tell a change.
    Fingerprint fingerprint;
};

// Names of the stations kept, sorted; false with the reason when the store
// cannot be read.
bool ListStations(std::vector<std::string>& names, std::string& error);
// Every station kept, each read whole from one snapshot of the store.
bool ReadStations(std::vector<StationConfig>& stations, std::string& error);
bool ReadStation(const std::string& name, StationConfig& config, std::string& error);

// Two stations using one device: the one that is not the first. The devices
// of simulated instruments are separate for every station.
struct SharedDevice {
    std::string device;
    std::string station;  // the later one
    std::string holder;   // the station listed first with the device
};
std::vector<SharedDevice> FindSharedDevices(const std::vector<const StationConfig*>& stations);

// Runs edit inside one write transaction of the store: whatever it writes
// through settings keys of this thread lands whole or not at all, also when
// the process is killed midway. The transaction waits for other writers.
// False with the reason (edit's own or the store's) when nothing was
// written.
bool EditStore(const std::function<bool(std::string& error)>& edit, std::string& error);

// Checks the name and the connections of a new station without writing.
bool CheckNewStation(const std::string& name, const StationAddOptions& options, std::string& error);

// Writes a new station in one transaction; false with the reason when the
// name is taken (in any case), a device is another station's already, or a
// value is wrong (the store is then left as it was).
bool AddStation(const std::string& name, const StationAddOptions& options, std::string& error);
// Writes the whole station, replacing whatever was kept under its name, in
// one transaction (for use inside EditStore, or alone).
bool WriteStationConfig(const std::string& name, const StationAddOptions& options, std::string& error);
bool RemoveStation(const std::string& name, std::string& error);

// Changes a kept station: only what options give (station set). Checked
// whole before anything is written; false with the reason.
bool CheckStationChange(const std::string& name, const StationAddOptions& options, std::string& error);
bool SetStation(const std::string& name, const StationAddOptions& options, std::string& error);

// The site id that names a station's RINEX files: its own, else made from
// its marker (or its name).
std::string EffectiveSiteId(const std::string& name);

// Writes the simulated station "Demo" unless a station with a probe is
// kept, in one transaction; created tells whether it did.
bool EnsureDefaultStation(bool& created, std::string& error);

// One line on a station for "station list"; false with the reason when the
// store cannot be read.
bool DescribeStation(const std::string& name, std::string& line, std::string& error);

}  // namespace qzhost
