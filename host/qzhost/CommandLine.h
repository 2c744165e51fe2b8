// The command line of qzhost: its commands, their options and the help
// texts. Parsing only reads the words; nothing is opened or checked against
// the settings store here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qzhost {

enum class Command {
    HELP,
    RUN,
    STATION_ADD,
    STATION_LIST,
    STATION_REMOVE,
    SETTINGS_GET,
    SETTINGS_SET,
    SETTINGS_LIST,
    SETTINGS_DELETE,
    SETTINGS_EXPORT,
    SETTINGS_IMPORT,
    CONFIGURE,
};

enum class ValueKind { STRING, INT, BOOL };

struct RunOptions {
    std::string module;                 // empty: next to the program
    std::vector<std::string> stations;  // empty: every station
    std::string csv, jsonl, rinexDir, logFile;
    std::string http;  // ADDRESS:PORT of the status page; empty: as the settings store says
    int rinexVersion = 3;
    bool quiet = false;
    bool verbose = false;
};

struct Position {
    double x = 0.0, y = 0.0, z = 0.0, height = 0.0;
};

struct StationAddOptions {
    std::string probe;
    std::string serial;  // empty: the probe's factory values
    std::optional<int> interval;
    std::string barometer;
    std::string barometerSerial;  // empty: the barometer's factory values
    std::string marker;
    std::optional<Position> position;
};

struct SettingsOptions {
    std::string key, name, value;
    ValueKind type = ValueKind::STRING;
    std::string file;  // export: empty writes to standard output
};

struct CommandLine {
    Command command = Command::HELP;
    std::string helpTopic;  // "", "run", "station add", ...
    std::string settingsFile;  // --settings; empty: the default store
    std::string name;          // station name for station and configure
    RunOptions run;
    StationAddOptions add;
    SettingsOptions settings;
};

struct ParseResult {
    bool ok = false;
    std::string error;  // one line, when not ok
    CommandLine line;
};

// Parses the words after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& words);

// The help of a topic as ParseCommandLine names it; "" is the overview.
std::string HelpText(const std::string& topic);

// "X,Y,Z,H" in metres; false when it is not four numbers.
bool ParsePosition(const std::string& text, Position& position);

// A whole decimal number that fits an int, optionally signed.
bool ParseInt(const std::string& text, int& value);

// "true"/"false", "yes"/"no", "on"/"off", "1"/"0", in any case.
bool ParseBool(const std::string& text, bool& value);

}  // namespace qzhost
