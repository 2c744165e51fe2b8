// The values the host itself reads from the settings store, with their
// types and ranges: settings set refuses a known value that the host would
// not use, and stores every other value as given.
#pragma once

#include <optional>
#include <string>

#include "qzhost/CommandLine.h"
#include "host_sdk/StationSettings.h"

namespace qzhost {

constexpr int MIN_INTERVAL_SECONDS = station_settings::MIN_INTERVAL;
constexpr int MAX_INTERVAL_SECONDS = 86400;  // one day

struct KnownValue {
    const char* name;
    ValueKind kind;
    const char* range;  // as the refusal words it
    bool (*check)(const std::string& text);  // the value as given on the command line
};

// The known value name of key, or none: station keys (Stations\NAME),
// their probe (Stations\NAME\Probe) and barometer connections
// (Stations\NAME\Barometer Connections\CONN).
const KnownValue* FindKnownValue(const std::string& key, const std::string& name);

// False with "Interval in Stations\North must be ..." when the text, given
// as type (none: the known value's own), is not what the host can use.
bool CheckKnownValue(const KnownValue& known, const std::string& key, const std::string& text,
                     const std::optional<ValueKind>& type, std::string& error);

}  // namespace qzhost
