// The command line of qzhost: its commands, their options and the help
// texts, all from one set of option definitions. Parsing only reads the
// words; nothing is opened or checked against the settings store here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qzhost {

enum class Command {
    HELP,
    VERSION,
    RUN,
    STATUS,
    STATION_ADD,
    STATION_SET,
    STATION_LIST,
    STATION_REMOVE,
    SETTINGS_GET,
    SETTINGS_SET,
    SETTINGS_LIST,
    SETTINGS_DELETE,
    SETTINGS_EXPORT,
    SETTINGS_IMPORT,
    CONFIGURE,
    COLLECT,
};

enum class ValueKind { STRING, INT, BOOL };

// A station network's broker and login; a password is never among them.
struct MqttOptions {
    std::string url, caFile, certFile, keyFile, passwordFile, hostName, clientId;
};

// An option of run is a field here and one line in AddRunOptions.
struct RunOptions {
    std::string module;                 // empty: next to the program
    std::vector<std::string> stations;  // empty: every station
    std::string csv, jsonl, rinexDir, logFile;
    std::string http;  // ADDRESS:PORT of the status page; empty: as the settings store says
    int rinexVersion = 3;
    bool quiet = false;
    bool verbose = false;
    bool demo = false;  // make the simulated station even without a terminal
    MqttOptions mqtt;
};

struct Position {
    double x = 0.0, y = 0.0, z = 0.0, height = 0.0;
};

// What station add writes, and what station set changes (an empty text or
// an unset optional leaves that part as it is).
struct StationAddOptions {
    std::string probe;
    std::string serial;  // empty: the probe's factory values
    std::optional<int> interval;
    std::string barometer;
    std::string barometerSerial;  // empty: the barometer's factory values
    bool noBarometer = false;     // station set: drop the barometer
    std::string marker;
    std::optional<Position> position;
    std::string siteId;  // RINEX nine-character site id; empty: from the marker
    std::string runBy;   // RINEX RUN BY: the agency that makes the files
};

struct SettingsOptions {
    std::string key, name, value;
    std::optional<ValueKind> type;  // none: string, or the known value's own type
    std::string file;  // export: empty writes to standard output
};

struct StatusOptions {
    bool json = false;
};

struct CommandLine {
    Command command = Command::HELP;
    std::string helpTopic;     // "", "run", "station add", ...
    std::string settingsFile;  // --settings; empty: the default store
    std::string name;          // station name for station and configure
    RunOptions run;  // collect: its files, log and network
    StationAddOptions add;
    SettingsOptions settings;
    StatusOptions status;
};

struct ParseResult {
    bool ok = false;
    std::string error;  // one line, when not ok
    CommandLine line;
};

// Parses the words after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& words);

// The help of a topic as ParseCommandLine names it; "" is the overview,
// and an unknown topic gives an empty text.
std::string HelpText(const std::string& topic);
// Every topic with a help text of its own, the overview first.
std::vector<std::string> HelpTopics();
// "qzhost 0.1"
std::string VersionText();
// A manual page (roff) made of the help texts.
std::string ManPage();

// "X,Y,Z,H" in metres, each within the RINEX F14.4 fields; false when it
// is not four such numbers.
bool ParsePosition(const std::string& text, Position& position);
std::string FormatPosition(const Position& position);

// A whole decimal number that fits an int, optionally signed.
bool ParseInt(const std::string& text, int& value);

// "true"/"false", "yes"/"no", "on"/"off", "1"/"0", in any case.
bool ParseBool(const std::string& text, bool& value);

}  // namespace qzhost
