/*
 * Holds the help texts as fixed string literals and looks one up by its topic. The texts are
 * written out by hand, one constant to a topic, and HelpText joins them to their topic names in a
 * single table. A new topic therefore needs both a constant and a row there. Options, defaults and
 * exit statuses quoted in a text do not follow the code by themselves and have to be changed along
 * with it.
 */
#include "host/qzhost/CommandLine.h"

#include <map>

namespace qzhost {

namespace {

// The raw literals start right after the opening parenthesis, so no blank line comes first, and
// end with a line feed, so a caller can print them as they are. Backslashes and quotes inside
// stand for themselves.
const char* const kOverview =
    R"(usage: qzhost COMMAND [OPTIONS]

Runs weather stations (a humidity and temperature probe, optionally with a
barometer) from the settings store and writes their samples.

commands:
  run                      run every station kept in the settings store
  station add NAME ...     keep a new station
  station list             show the stations kept
  station remove NAME      forget a station
  settings get|set|list|delete|export|import
                           read and change the settings store itself
  configure NAME           edit a station's barometer page on the terminal
  help [COMMAND]           show this text or a command's

Every command takes --settings FILE to use another settings file than
$QZHOST_SETTINGS or ~/.local/share/qzhost/settings.db.
Exit status: 0 success, 1 run-time failure, 2 usage error.
)";

// The default RINEX version is stated here and held again as rinexVersion = 3 in RunOptions;
// change both together.
const char* const kRun =
    R"(usage: qzhost run [--settings FILE] [--module PATH] [--station NAME]...
                 [--csv FILE] [--jsonl FILE] [--rinex DIR] [--rinex-version 2|3]
                 [--log-file FILE] [--http [ADDRESS:]PORT] [--quiet] [--verbose]

Loads the station module and runs the stations kept under Stations\NAME,
printing one line per sample until SIGINT or SIGTERM. SIGHUP reads the
settings store again: new stations start, removed ones stop, changed ones
restart. A store without stations gets a simulated station "Demo" first.

  --module PATH        the module (default: ../lib/libQZWeatherHMP.so
                       beside the program's folder)
  --station NAME       run only these stations (may be repeated)
  --csv FILE           append samples as comma-separated values
  --jsonl FILE         append samples as JSON Lines
  --rinex DIR          write daily RINEX meteorological files into DIR
  --rinex-version V    2 (2.11) or 3 (3.05, the default)
  --log-file FILE      append the log to FILE as well as standard error
  --http [ADDRESS:]PORT  serve the read-only status page, its JSON API and
                       /metrics (address 127.0.0.1 unless given; "off" for
                       none); default: the "Address" of the settings key
                       "Status Page", else no page
  --quiet              no line per sample on standard output
  --verbose            also report the record counts at the end
)";

// Shown for the bare word "station"; options are left to the texts of the single subcommands.
const char* const kStation =
    R"(usage: qzhost station add NAME --probe DEVICE [OPTIONS]
       qzhost station list
       qzhost station remove NAME

Stations are kept under Stations\NAME in the settings store.
)";

// The line format packs four settings into one word: 4800/7e1 is 4800 baud, 7 data bits, even
// parity and 1 stop bit.
const char* const kStationAdd =
    R"(usage: qzhost station add NAME --probe DEVICE [--serial 4800/7e1]
                         [--interval SECONDS] [--barometer DEVICE
                         [--barometer-serial 9600/7e1]] [--marker NAME]
                         [--position X,Y,Z,H]

DEVICE is a serial port (/dev/ttyUSB0, best a /dev/serial/by-id/ link),
tcp://HOST:PORT of a serial server, or sim:hmp243 / sim:ptb220.

  --serial BAUD/BITS PARITY STOP   probe line, e.g. 4800/7e1 (the default)
  --interval SECONDS               seconds between samples (default 10)
  --barometer DEVICE               add a barometer on its own connection
  --barometer-serial 9600/7e1      barometer line (the default)
  --marker NAME                    station name in RINEX files
  --position X,Y,Z,H               barometer position in metres (RINEX)
)";

const char* const kStationList =
    R"(usage: qzhost station list [--settings FILE]

Shows each station with its probe, barometer and interval.
)";

const char* const kStationRemove =
    R"(usage: qzhost station remove NAME [--settings FILE]

Deletes the station's key with everything below it.
)";

// Quoting matters because a shell eats single backslashes: unquoted, Stations\Demo\Probe reaches
// the program as StationsDemoProbe, one key instead of a path of three.
const char* const kSettings =
    R"(usage: qzhost settings get KEY NAME
       qzhost settings set KEY NAME VALUE [--type string|int|bool]
       qzhost settings list [KEY]
       qzhost settings delete KEY [NAME]
       qzhost settings export [KEY] [--output FILE]
       qzhost settings import FILE

Keys are paths separated by '\', such as "Stations\Demo\Probe"; quote them
in the shell.
)";

// Exit 1 for an absent value lets a script tell it from a mistyped command, which exits with 2.
const char* const kSettingsGet =
    R"(usage: qzhost settings get KEY NAME [--settings FILE]

Prints the value; exit 1 when there is none.
)";

// The type words mirror ValueKind; a new kind needs its word here and in kSettings.
const char* const kSettingsSet =
    R"(usage: qzhost settings set KEY NAME VALUE [--type string|int|bool]

Writes the value, creating the key; the type defaults to string.
)";

const char* const kSettingsList =
    R"(usage: qzhost settings list [KEY] [--settings FILE]

Shows the key's sub-keys (ending in '\') and its values with their types.
)";

// Leaving out NAME widens the deletion from one value to a whole subtree, so the text has to spell
// out both forms.
const char* const kSettingsDelete =
    R"(usage: qzhost settings delete KEY [NAME] [--settings FILE]

Deletes the value NAME, or without NAME the key with everything below it.
)";

const char* const kSettingsExport =
    R"(usage: qzhost settings export [KEY] [--output FILE] [--settings FILE]

Writes the key (default: everything) as text that import reads.
)";

// With "-" a store can be copied through a pipe, as export writes to standard output when no
// --output is given.
const char* const kSettingsImport =
    R"(usage: qzhost settings import FILE [--settings FILE]

Reads keys and values written by export; "-" reads standard input.
)";

// The exit statuses follow ConfigureStation, which reads the station before it tests for a
// terminal: an unknown name gives 1 even when there is no terminal. Esc drops the page's own
// choice, while connections added, edited or deleted on the way are already in the store.
const char* const kConfigure =
    R"(usage: qzhost configure NAME [--settings FILE]

Shows the station's barometer page on the terminal: tick Add Barometer,
pick its connection with Select..., and OK stores the choice and starts the
barometer, whose start line is printed afterwards. Esc cancels.

Keys: Tab/Shift-Tab move, Space ticks or presses, Enter presses the focused
button or confirms, Up/Down choose in a list, typing and Backspace edit.
Standard input and output must be a terminal (exit 2 otherwise); a station
that is not kept is exit 1.
)";

}  // namespace

// The match is exact, including case and the single space in "station add". No text is empty, so
// an empty result means an unknown topic.
std::string HelpText(const std::string& topic)
{
    // Built once, on the first call; the pointers stay valid because string literals live as long
    // as the process.
    static const std::map<std::string, const char*> texts = {
        { "", kOverview },
        { "run", kRun },
        { "station", kStation },
        { "station add", kStationAdd },
        { "station list", kStationList },
        { "station remove", kStationRemove },
        { "settings", kSettings },
        { "settings get", kSettingsGet },
        { "settings set", kSettingsSet },
        { "settings list", kSettingsList },
        { "settings delete", kSettingsDelete },
        { "settings export", kSettingsExport },
        { "settings import", kSettingsImport },
        { "configure", kConfigure },
    };
    auto it = texts.find(topic);
    return it == texts.end() ? std::string() : std::string(it->second);
}

}  // namespace qzhost
