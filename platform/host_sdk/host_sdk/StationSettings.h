// The names and limits of a station's settings that the module, its page
// and the host share: one spelling each. Values sit under a station's
// settings key; the barometer's connections under its subkey.
#pragma once

namespace station_settings {

// Under the station's key.
constexpr const char* CONNECTION_NAME = "Name of Connection";
constexpr const char* ADD_BAROMETER = "Add Barometer";

// The subkey that holds the barometer connections, and its two forms:
// the list (key + CONNECTIONS_PATH) and one connection
// (key + CONNECTIONS_PATH + "\" + name).
constexpr const char* BAROMETER_CONNECTIONS = "Barometer Connections";
constexpr const char* CONNECTIONS_PATH = "\\Barometer Connections";

// The measurement interval in whole seconds: a new driver's, and the
// least the poll rule has a boundary for.
constexpr int DEFAULT_INTERVAL = 10;
constexpr int MIN_INTERVAL = 1;

}  // namespace station_settings
