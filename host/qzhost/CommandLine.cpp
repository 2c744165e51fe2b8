/*
 * Turns the program's words into a CommandLine, and makes the help texts, the version and the man
 * page from the same description of the commands. Grammar holds that description: each option is
 * bound to a field of the CommandLine it was built with, so parsing fills the fields directly, and
 * a map tells which command the parsed CLI11 object stands for. ParseCommandLine builds one
 * Grammar for the words; HelpText and HelpTopics build fresh ones on a CommandLine they throw
 * away. The small parsers at the end read single values from text and leave the target alone when
 * they fail.
 */
#include "qzhost/CommandLine.h"

#include <strings.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "qzhost/SettingsSchema.h"
#include "qzhost/StationStore.h"
#include "statuspage/HttpAddress.h"

#ifndef QZ_VERSION
// Stands in when the build defines no version; VersionText then gives "qzhost 0".
#define QZ_VERSION "0"
#endif

namespace qzhost {

namespace {

constexpr const char* PROGRAM = "qzhost";
constexpr size_t HELP_COLUMN = 32;
// The RINEX F14.4 field holds at most -99999999.9999.
constexpr double POSITION_LIMIT = 1e8;

// Usage first, then what the command does: the order of man pages.
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter()
    {
        // CLI11 looks up the fixed words of its help by these keys, so a label changes the printed
        // word without a change to the layout code.
        label("Usage", "usage");
        label("OPTIONS", "OPTIONS");
        label("REQUIRED", "(required)");
        label("Positionals", "arguments");
        label("Options", "options");
        label("Subcommands", "commands");
        column_width(HELP_COLUMN);
    }
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        // Mode Sub asks for a subcommand expanded inside its parent's help. That keeps CLI11's own
        // layout; only a page of its own gets the order below.
        if (mode == CLI::AppFormatMode::Sub)
            return make_expanded(app);
        return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) + make_groups(app, mode) +
               make_subcommands(app, mode) + "\n" + make_footer(app);
    }
};

// CLI11 hands an option the next word whatever it is; a word that looks
// like an option is an option left without its value, not a file name.
bool LooksLikeOption(const std::string& word)
{
    // A single "-" is let through, so it can still name standard input.
    if (word.size() < 2 || word[0] != '-')
        return false;
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    // A negative number is a value, not an option: strtod reads "-5" to its end and stops at the
    // comma in "-12.5,3,4,5". For "--csv" it converts nothing and leaves end at the first dash, so
    // the word counts as an option.
    return *end != '\0' && *end != ',';
}

// A CLI11 validator returns the reason for a refusal, and an empty string to accept. The two empty
// strings after the function are its description and name, left empty so that it adds no text to
// the help.
const CLI::Validator NON_EMPTY(
    [](std::string& value) {
        if (value.empty())
            return std::string("needs a value");
        if (LooksLikeOption(value))
            return "needs a value, and \"" + value + "\" is an option (write ./" + value + " for a file of that name)";
        return std::string();
    },
    "", "");

const CLI::Validator HTTP_ADDRESS(
    [](std::string& value) {
        HttpAddress address;
        std::string error;
        // "off" is no address, so it is accepted before the parser sees it. The parsed address is
        // dropped here: the check only yields the parser's reason, and the option keeps its text.
        return value == HTTP_OFF || ParseHttpAddress(value, address, error) ? std::string() : error;
    },
    "", "");

const CLI::Validator POSITION_TEXT(
    [](std::string& value) {
        Position p;
        // Only checks the text; the option's own function parses it again to store the result.
        return ParsePosition(value, p) ? std::string()
                                       : "must be X,Y,Z,H in metres, each within +-99999999.9999, not \"" + value +
                                             "\"";
    },
    "", "");

// Every command, with the place its words go.
struct Grammar {
    CLI::App app{ "Runs weather stations (a humidity and temperature probe, optionally with a barometer)\n"
                  "from the settings store and writes their samples.",
                  PROGRAM };
    // Holds only the commands that can be run. The groups station and settings are missing from
    // it, as they need a subcommand.
    std::map<const CLI::App*, Command> commands;
    // The COMMAND words of help. They are bound by reference like the fields of the CommandLine,
    // so they can be read only after the parse and while this object lives.
    std::vector<std::string> helpWords;

    // The options keep references into line, so it must outlive every parse made with this object
    // and must stay at its address until then.
    explicit Grammar(CommandLine& line);
    CLI::App* Leaf(CLI::App& parent, const char* name, const char* description, Command command, CommandLine& line)
    {
        // Each runnable command goes through here, which gives it --settings and its entry in the
        // map. One added straight with add_subcommand would parse, but ParseCommandLine would then
        // find no command for it.
        CLI::App* leaf = parent.add_subcommand(name, description);
        leaf->add_option("--settings", line.settingsFile,
                         "the settings file (default: $QZHOST_SETTINGS, else ~/.local/share/qzhost/settings.db)")
            ->type_name("FILE")
            ->check(NON_EMPTY);
        commands[leaf] = command;
        return leaf;
    }
};

// The files and the log, which run and collect write alike.
void AddOutputOptions(CLI::App& command, RunOptions& o)
{
    command.add_option("--csv", o.csv, "append samples as comma-separated values")->type_name("FILE")->check(NON_EMPTY);
    command.add_option("--jsonl", o.jsonl, "append samples as JSON Lines")->type_name("FILE")->check(NON_EMPTY);
    command.add_option("--rinex", o.rinexDir, "write daily RINEX meteorological files into DIR")
        ->type_name("DIR")->check(NON_EMPTY);
    // The type name already shows "2|3" in the help, so the check's own description is emptied to
    // keep the set from being printed twice.
    command.add_option("--rinex-version", o.rinexVersion, "2 (2.11) or 3 (3.05, the default)")
        ->type_name("2|3")->check(CLI::IsMember({ 2, 3 }).description(""));
    command.add_option("--log-file", o.logFile, "append the log to FILE as well as standard error")
        ->type_name("FILE")->check(NON_EMPTY);
}

// One line per option of run: the field, the words and the help.
void AddRunOptions(CLI::App& run, RunOptions& o)
{
    run.add_option("--module", o.module, "the module (default: ../lib/libQZWeatherHMP.so beside the program's folder)")
        ->type_name("PATH")->check(NON_EMPTY);
    // An option bound to a list would otherwise go on taking the words that follow. This way each
    // --station takes one name, and "--station A --station B" gives two.
    run.add_option("--station", o.stations, "run only this station (may be repeated)")
        ->type_name("NAME")->check(NON_EMPTY)->allow_extra_args(false);
    AddOutputOptions(run, o);
    // The checks run in the order they are added: with "--http --quiet" the user hears that a
    // value is needed, not that "--quiet" is a bad address.
    run.add_option("--http", o.http,
                   "serve the read-only status page, its JSON API and /metrics (address 127.0.0.1 unless given; "
                   "\"off\" for none; default: the Address of the settings key \"Status Page\", else none)")
        ->type_name("[ADDRESS:]PORT")->check(NON_EMPTY)->check(HTTP_ADDRESS);
    run.add_flag("--quiet", o.quiet, "no line per sample on standard output");
    run.add_flag("--verbose", o.verbose, "also report the record counts at the end");
    run.add_flag("--demo", o.demo, "make the simulated station Demo on an empty store even without a terminal");
}

// The broker and its login, for run and collect.
void AddMqttOptions(CLI::App& command, MqttOptions& o)
{
    command.add_option("--mqtt", o.url, "the broker: mqtt://HOST:PORT/PREFIX, mqtts://[USER@]HOST:PORT/PREFIX for TLS")
        ->type_name("URL")->check(NON_EMPTY);
    command.add_option("--mqtt-ca", o.caFile, "the CA certificate the broker's must be signed by (mqtts)")
        ->type_name("FILE")->check(NON_EMPTY);
    command.add_option("--mqtt-cert", o.certFile, "a client certificate, with --mqtt-key")
        ->type_name("FILE")->check(NON_EMPTY);
    command.add_option("--mqtt-key", o.keyFile, "the client certificate's key")->type_name("FILE")->check(NON_EMPTY);
    command.add_option("--mqtt-password-file", o.passwordFile,
                       "the password on the file's first line (else $QZHOST_MQTT_PASSWORD); never on the command line")
        ->type_name("FILE")->check(NON_EMPTY);
}

void AddCollectOptions(CLI::App& collect, RunOptions& o)
{
    AddOutputOptions(collect, o);
    collect.add_option("--client-id", o.mqtt.clientId, "the session's fixed client id (default qzhost-collector)")
        ->type_name("ID")->check(NON_EMPTY);
    AddMqttOptions(collect, o.mqtt);
}

// The station's values, shared by station add and station set.
void AddStationOptions(CLI::App& command, StationAddOptions& o)
{
    command.add_option("--probe", o.probe, "the probe's DEVICE")->type_name("DEVICE")->check(NON_EMPTY);
    command.add_option("--serial", o.serial, "probe line as BAUD/BITS PARITY STOP (default 4800/7e1)")
        ->type_name("4800/7e1")->check(NON_EMPTY);
    // The function runs only when --interval is given, so without it o.interval stays untouched.
    // That matters for station set, which shares these options and changes only what it is given.
    // The help text takes its limits from the same constants as the check.
    command
        .add_option_function<int>(
            "--interval", [&o](const int& seconds) { o.interval = seconds; },
            "seconds between samples, " + std::to_string(MIN_INTERVAL_SECONDS) + " to " +
                std::to_string(MAX_INTERVAL_SECONDS) + " (default " + std::to_string(DEFAULT_INTERVAL_SECONDS) + ")")
        ->type_name("SECONDS")
        ->check(CLI::Range(MIN_INTERVAL_SECONDS, MAX_INTERVAL_SECONDS).description(""));
    command.add_option("--barometer", o.barometer, "a barometer on its own connection")
        ->type_name("DEVICE")->check(NON_EMPTY);
    command.add_option("--barometer-serial", o.barometerSerial, "barometer line (default 9600/7e1)")
        ->type_name("9600/7e1")->check(NON_EMPTY);
    command.add_option("--marker", o.marker, "the station's name in RINEX files (default: the station's name)")
        ->type_name("NAME")->check(NON_EMPTY);
    // CLI11 applies the check before it calls the function, so a bad position ends the parse with
    // the check's message and never reaches o.position.
    command
        .add_option_function<std::string>(
            "--position",
            [&o](const std::string& text) {
                Position p;
                if (ParsePosition(text, p))
                    o.position = p;
            },
            "barometer position X,Y,Z and ellipsoidal height in metres (RINEX)")
        ->type_name("X,Y,Z,H")
        ->check(POSITION_TEXT);
    command.add_option("--site-id", o.siteId, "RINEX site id: 4 letters or digits, monument and receiver digits, "
                                              "ISO country code (default: from the marker, 00, XXX)")
        ->type_name("NRTH00DEU")->check(NON_EMPTY);
    command.add_option("--run-by", o.runBy, "RINEX RUN BY: the agency that makes the files")
        ->type_name("AGENCY")->check(NON_EMPTY);
}

Grammar::Grammar(CommandLine& line)
{
    // The formatter, the help flag and the footer must be set before the first subcommand is
    // added: CLI11 copies them from the parent at that moment. A command without a footer of its
    // own, such as help, therefore shows its parent's.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", VersionText(), "show the version");
    // Exactly one command: none at all is an error, which Reason rewords, and a second one is not
    // accepted either.
    app.require_subcommand(1);
    app.footer("Every command takes --settings FILE and --help. Exit status: 0 success, 1 run-time failure,\n"
               "2 usage error, 3 a run that ended with samples lost by an output or a full message queue.");

    CLI::App* run = Leaf(app, "run", "run every station kept in the settings store", Command::RUN, line);
    run->footer("Loads the station module and runs the stations kept under Stations\\NAME, printing one line\n"
                "per sample until SIGINT or SIGTERM. SIGHUP reads the settings store again: new stations\n"
                "start, removed ones stop, changed ones restart. On a terminal (or with --demo) a store\n"
                "without stations gets a simulated station \"Demo\" first; otherwise the host waits for one.\n"
                "Every output file and folder is checked at start. Exit status 3 when samples were lost.\n"
                "With --mqtt, or a URL in the settings store's MQTT key (also CA File, Certificate File,\n"
                "Key File, Password File, Host Name, Outbox Limit), every sample also goes to the broker;\n"
                "unsent ones wait in mqtt-outbox.db beside the settings file.");
    AddRunOptions(*run, line.run);
    // The login options are shared with collect, but --host-name belongs to run alone; collect has
    // --client-id in its place.
    AddMqttOptions(*run, line.run.mqtt);
    run->add_option("--host-name", line.run.mqtt.hostName, "this host's name on the network (default: the system's)")
        ->type_name("NAME")->check(NON_EMPTY);

    CLI::App* station = app.add_subcommand("station", "keep, change, list and forget stations");
    station->require_subcommand(1);
    station->footer("Stations are kept under Stations\\NAME in the settings store.");
    CLI::App* add = Leaf(*station, "add", "keep a new station", Command::STATION_ADD, line);
    // The empty type name keeps CLI11's own word for the type, such as TEXT, out of the help. The
    // same field takes the NAME of several commands, which cannot clash because one parse runs
    // only one of them.
    add->add_option("NAME", line.name, "the station's name")->type_name("")->required();
    AddStationOptions(*add, line.add);
    // The shared options leave --probe optional, as station set needs it; a new station cannot do
    // without one. Likewise only add ties --barometer-serial to --barometer, while set takes the
    // line settings alone, for a barometer the station already has.
    add->get_option("--probe")->required();
    add->get_option("--barometer-serial")->needs(add->get_option("--barometer"));
    add->footer("DEVICE is a serial port (/dev/ttyUSB0, best a /dev/serial/by-id/ link), tcp://HOST:PORT\n"
                "of a serial server, or sim:hmp243 / sim:ptb220.");
    CLI::App* set = Leaf(*station, "set", "change a kept station", Command::STATION_SET, line);
    set->add_option("NAME", line.name, "the station's name")->type_name("")->required();
    AddStationOptions(*set, line.add);
    // Dropping the barometer contradicts giving one, or its line settings, in the same command, so
    // CLI11 refuses the combination whichever option comes first.
    set->add_flag("--no-barometer", line.add.noBarometer, "stop using the barometer (its connection is kept)")
        ->excludes(set->get_option("--barometer"))
        ->excludes(set->get_option("--barometer-serial"));
    set->footer("Changes only what is given, all in one write; a running host takes it on SIGHUP.");
    CLI::App* list = Leaf(*station, "list", "show the stations kept", Command::STATION_LIST, line);
    list->footer("Shows each station with its probe, barometer and interval.");
    CLI::App* remove = Leaf(*station, "remove", "forget a station", Command::STATION_REMOVE, line);
    remove->add_option("NAME", line.name, "the station's name")->type_name("")->required();
    remove->footer("Deletes the station's key with everything below it.");

    CLI::App* settings = app.add_subcommand("settings", "read and change the settings store itself");
    settings->require_subcommand(1);
    settings->footer("Keys are paths separated by '\\', such as \"Stations\\Demo\\Probe\"; quote them in the shell.");
    // All the settings commands write to this one struct. A field not bound by the command that
    // was parsed keeps its default.
    SettingsOptions& s = line.settings;
    CLI::App* get = Leaf(*settings, "get", "print a value", Command::SETTINGS_GET, line);
    get->add_option("KEY", s.key, "the key")->type_name("")->required();
    get->add_option("NAME", s.name, "the value's name")->type_name("")->required();
    get->footer("Prints the value; exit 1 when there is none.");
    CLI::App* setValue = Leaf(*settings, "set", "write a value", Command::SETTINGS_SET, line);
    setValue->add_option("KEY", s.key, "the key")->type_name("")->required();
    setValue->add_option("NAME", s.name, "the value's name")->type_name("")->required();
    setValue->add_option("VALUE", s.value, "the value (after -- when it starts with a dash)")->type_name("")->required();
    // Without --type the function is not called and s.type keeps its default, so "not given" can
    // differ from an explicit "string". The check admits three words only, hence the last branch
    // stands for "string" and nothing else.
    setValue->add_option_function<std::string>(
           "--type",
           [&s](const std::string& type) {
               s.type = type == "int" ? ValueKind::INT : type == "bool" ? ValueKind::BOOL : ValueKind::STRING;
           },
           "the value's type")
        ->type_name("string|int|bool")
        ->check(CLI::IsMember({ "string", "int", "bool" }).description(""));
    setValue->footer("Writes the value, creating the key. A value the host reads (Interval, Add Barometer, Marker\n"
                     "Name, Baud Rate, ...) takes its own type and is refused outside its range; any other value\n"
                     "is stored as given, as a string unless --type says otherwise.");
    CLI::App* listValues = Leaf(*settings, "list", "show a key's sub-keys and values", Command::SETTINGS_LIST, line);
    listValues->add_option("KEY", s.key, "the key (default: the root)")->type_name("");
    listValues->footer("Shows the key's sub-keys (ending in '\\') and its values with their types.");
    CLI::App* del = Leaf(*settings, "delete", "delete a value or a key", Command::SETTINGS_DELETE, line);
    del->add_option("KEY", s.key, "the key")->type_name("")->required();
    del->add_option("NAME", s.name, "the value's name")->type_name("");
    del->footer("Deletes the value NAME, or without NAME the key with everything below it.");
    CLI::App* exportKeys = Leaf(*settings, "export", "write keys as text", Command::SETTINGS_EXPORT, line);
    exportKeys->add_option("KEY", s.key, "the key (default: everything)")->type_name("");
    exportKeys->add_option("--output", s.file, "write to FILE instead of standard output")
        ->type_name("FILE")->check(NON_EMPTY);
    exportKeys->footer("Writes the key as text that import reads.");
    CLI::App* importKeys = Leaf(*settings, "import", "read keys written by export", Command::SETTINGS_IMPORT, line);
    // Has no footer of its own and so shows the one of settings, on how keys are written.
    importKeys->add_option("FILE", s.file, "the file; - reads standard input")->required();

    CLI::App* status = Leaf(app, "status", "show the running host's stations", Command::STATUS, line);
    status->add_flag("--json", line.status.json, "one JSON object per station, for scripts");
    status->footer("Asks the host that runs on this settings file, through its control socket in\n"
                   "$XDG_RUNTIME_DIR/qzhost (else /tmp/qzhost-UID): one row per station with its state, device,\n"
                   "last sample and its age, samples, lost samples and unanswered polls, and with MQTT a line\n"
                   "on the outbox (not in --json). Exit 1 when no host runs.");

    CLI::App* configure =
        Leaf(app, "configure", "edit a station's barometer page on the terminal", Command::CONFIGURE, line);
    configure->add_option("NAME", line.name, "the station's name")->type_name("")->required();
    configure->footer(
        "Shows the station's barometer page on the terminal: tick Add Barometer, pick its connection\n"
        "with Select..., and OK stores the choice and starts the barometer, whose start line is\n"
        "printed afterwards. Esc cancels.\n\n"
        "Keys: Tab/Shift-Tab move, Space ticks or presses, Enter presses the focused button or\n"
        "confirms, Up/Down choose in a list, typing and Backspace edit. Standard input and output\n"
        "must be a terminal (exit 2 otherwise); a station that is not kept is exit 1.");

    CLI::App* collect = Leaf(app, "collect", "archive a station network's samples from its MQTT broker",
                             Command::COLLECT, line);
    // Writes into line.run, the struct that run uses too. What ParseCommandLine checks for collect
    // is therefore found there.
    AddCollectOptions(*collect, line.run);
    collect->footer(
        "Subscribes to PREFIX/+/sample with a persistent session and writes every station's samples\n"
        "into one archive, RINEX files per station and day. A sample whose epoch a file already holds\n"
        "for its station is not written again, so messages the broker delivers twice give one row.\n"
        "Runs until SIGINT or SIGTERM. The settings store's MQTT key may give the broker instead:\n"
        "URL, CA File, Certificate File, Key File, Password File, Client Id.");

    CLI::App* help = Leaf(app, "help", "show this text or a command's", Command::HELP, line);
    // Bound to a list, so "help station add" arrives as two words; ParseCommandLine joins them
    // with a space into a topic.
    help->add_option("COMMAND", helpWords, "the command, such as: station add")->type_name("");
}

// The command that was parsed deepest, with its path below the program.
const CLI::App* Deepest(const CLI::App& app, std::string& topic)
{
    const CLI::App* at = &app;
    for (;;) {
        // Without a filter CLI11 returns the subcommands met in the last parse, also when that
        // parse ended in an error. As each level allows one, the first is the only one: "station
        // add" gives the topic "station add" and the object of add.
        const std::vector<CLI::App*> parsed = at->get_subcommands();
        if (parsed.empty())
            return at;
        at = parsed.front();
        topic += (topic.empty() ? "" : " ") + at->get_name();
    }
}

// The command a topic names, or none.
const CLI::App* Find(const CLI::App& app, const std::string& topic)
{
    const CLI::App* at = &app;
    std::istringstream words(topic);
    for (std::string word; words >> word;) {
        // With a filter CLI11 searches all the subcommands defined, parsed or not, so this works
        // on a fresh Grammar too. A topic without words never enters the loop and gives the
        // program itself, which HelpText relies on for the main page.
        const std::vector<const CLI::App*> subs =
            at->get_subcommands([&word](const CLI::App* sub) { return sub->get_name() == word; });
        if (subs.empty())
            return nullptr;
        at = subs.front();
    }
    return at;
}

// CLI11's reasons say what is wrong; this says where and how to learn more.
std::string Reason(const std::string& topic, const CLI::ParseError& error)
{
    // The reason has to fit on one line, so line breaks become spaces and those at the end are cut
    // off.
    std::string what = error.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    while (!what.empty() && what.back() == ' ')
        what.pop_back();
    // Only a missing command at the top is reworded. A group without its subcommand keeps CLI11's
    // reason, with "station: " before it and a pointer to qzhost station --help after it.
    if (topic.empty() && error.get_name() == "RequiredError" && what.find("subcommand") != std::string::npos)
        return "no command given (see qzhost --help)";
    const std::string prefix = topic.empty() ? "" : topic + ": ";
    return prefix + what + " (see qzhost " + (topic.empty() ? "" : topic + " ") + "--help)";
}

ParseResult Fail(std::string error)
{
    ParseResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& words)
{
    ParseResult result;
    // Bound to result.line, so the parse itself fills the result. Each failure below returns a new
    // result made by Fail, and nothing half filled gets out with it.
    Grammar grammar(result.line);
    // A word that names no command is reported as such, not as a missing one.
    const CLI::App* at = &grammar.app;
    std::string path;
    for (const std::string& word : words) {
        // Follows the leading words through the commands and stops at the first option, or at a
        // command that has no subcommands, whose words are arguments. The empty filter lists all
        // the subcommands defined. For "station frob" the path is "station" when "frob" is not
        // found, and the message names both.
        if (word.empty() || word[0] == '-' || at->get_subcommands({}).empty())
            break;
        const CLI::App* sub = Find(*at, word);
        if (!sub)
            return Fail(path.empty() ? "unknown command \"" + word + "\" (see qzhost --help)"
                                     : path + ": unknown subcommand \"" + word + "\" (see qzhost " + path + " --help)");
        path += (path.empty() ? "" : " ") + word;
        at = sub;
    }
    // CLI11 takes the words from the back of the vector, so they must go in reversed. The
    // program's name is not among them.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    std::string topic;
    // CLI11 reports --help and --version as exceptions derived from ParseError, so their handlers
    // must stand before the general one or both would end as usage errors. Help is raised before
    // required options are checked, so "station add --help" works without a NAME.
    try {
        grammar.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        Deepest(grammar.app, topic);
        result.ok = true;
        result.line.command = Command::HELP;
        result.line.helpTopic = topic;
        return result;
    } catch (const CLI::CallForVersion&) {
        result.ok = true;
        result.line.command = Command::VERSION;
        return result;
    } catch (const CLI::ParseError& error) {
        Deepest(grammar.app, topic);
        return Fail(Reason(topic, error));
    }
    const CLI::App* command = Deepest(grammar.app, topic);
    const auto found = grammar.commands.find(command);
    if (found == grammar.commands.end())
        return Fail("no command given (see qzhost --help)");
    result.line.command = found->second;
    const RunOptions& run = result.line.run;
    // At least one of three options is a rule the grammar does not express, so it is checked once
    // the fields are filled. Without an output collect would have nowhere to write what it
    // receives.
    if (result.line.command == Command::COLLECT && run.csv.empty() && run.jsonl.empty() && run.rinexDir.empty())
        return Fail("collect: an archive is needed: --csv FILE, --jsonl FILE or --rinex DIR (see qzhost collect --help)");
    if (result.line.command == Command::HELP) {
        std::string asked;
        for (const std::string& word : grammar.helpWords)
            asked += (asked.empty() ? "" : " ") + word;
        // An empty text means that the topic names no command. Plain "help" asks for the empty
        // topic, which is the main page and passes.
        if (HelpText(asked).empty())
            return Fail("help: no command \"" + asked + "\" (see qzhost --help)");
        result.line.helpTopic = asked;
    }
    result.ok = true;
    return result;
}

std::string HelpText(const std::string& topic)
{
    CommandLine unused;
    // Must be a fresh Grammar: after a parse CLI11 would pass the request for help on to the
    // subcommand it had met.
    Grammar grammar(unused);
    const CLI::App* command = Find(grammar.app, topic);
    if (!command)
        return {};
    const size_t split = topic.rfind(' ');
    // CLI11 puts this text before the command's own name in the usage line. For "station add" the
    // split falls at the space, the parents are "qzhost station" and the usage reads "qzhost
    // station add".
    const std::string parents = std::string(PROGRAM) + (split == std::string::npos ? "" : " " + topic.substr(0, split));
    return command == &grammar.app ? grammar.app.help() : command->help(parents);
}

std::vector<std::string> HelpTopics()
{
    CommandLine unused;
    Grammar grammar(unused);
    std::vector<std::string> topics = { "" };
    // Goes through the commands level by level: first the main page, then the top commands in the
    // order they were added, then the subcommands of station and those of settings. ManPage prints
    // its sections in this order.
    std::vector<std::pair<const CLI::App*, std::string>> pending = { { &grammar.app, "" } };
    while (!pending.empty()) {
        // The entry is copied, not referred to: the erase below and each push_back may move or
        // destroy the elements of pending.
        const auto [app, path] = pending.front();
        pending.erase(pending.begin());
        for (const CLI::App* sub : app->get_subcommands({})) {
            const std::string topic = path.empty() ? sub->get_name() : path + " " + sub->get_name();
            topics.push_back(topic);
            pending.push_back({ sub, topic });
        }
    }
    return topics;
}

std::string VersionText() { return std::string(PROGRAM) + " " + QZ_VERSION; }

std::string ManPage()
{
    // roff takes a line that starts with a dot or a quote as a request, and
    // a backslash as an escape.
    auto roff = [](const std::string& text) {
        std::string out;
        bool lineStart = true;
        for (char c : text) {
            // The mark \& prints nothing but takes the dot or quote off the start of the line. The
            // character itself is still added by the branches below.
            if (lineStart && (c == '.' || c == '\''))
                out += "\\&";
            // Keys in the help texts hold backslashes: "Stations\NAME" must go out as
            // "Stations\eNAME", or roff would read \N as an escape.
            if (c == '\\')
                out += "\\e";
            else if (c == '-')
                out += "\\-";
            else
                out += c;
            lineStart = c == '\n';
        }
        return out;
    };
    std::string page = ".TH QZHOST 1 \"\" \"" + VersionText() + "\" \"User Commands\"\n.SH NAME\nqzhost \\- run weather stations\n";
    for (const std::string& topic : HelpTopics()) {
        page += topic.empty() ? ".SH DESCRIPTION\n" : ".SS qzhost " + roff(topic) + "\n";
        // Filling is off between .nf and .fi, so the columns of the help keep their line breaks. A
        // request counts only at the start of a line, so the help text has to end with a line
        // break for .fi to work.
        page += ".nf\n" + roff(HelpText(topic)) + ".fi\n";
    }
    return page;
}

bool ParseInt(const std::string& text, int& value)
{
    // The longest int, "-2147483648", has 11 characters. Longer text is refused even when it is
    // only padded with zeros.
    if (text.empty() || text.size() > 11)
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // A long may be wider than an int, so "2147483648" can parse without an error and must be
    // caught by the range. Text without digits leaves end at its start and fails on that
    // character. Leading white space, which strtol would skip, is refused too.
    if (errno != 0 || *end != '\0' || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParseBool(const std::string& text, bool& value)
{
    static const char* const truths[] = { "true", "yes", "on", "1" };
    static const char* const falsities[] = { "false", "no", "off", "0" };
    // Case does not matter, so "Yes" and "ON" are true. A word on neither list returns false and
    // leaves value as it was, so the caller must look at the result before the value.
    for (const char* word : truths)
        if (strcasecmp(text.c_str(), word) == 0) {
            value = true;
            return true;
        }
    for (const char* word : falsities)
        if (strcasecmp(text.c_str(), word) == 0) {
            value = false;
            return true;
        }
    return false;
}

bool ParsePosition(const std::string& text, Position& position)
{
    double values[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', start);
        // The first three parts must be followed by a comma and the fourth must not. "1,2,3" fails
        // at the third part, "1,2,3,4,5" at the fourth.
        if ((i < 3) != (comma != std::string::npos))
            return false;
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // strtod would take an empty part as 0 and skip white space before a number, so both are
        // refused first.
        if (part.empty() || std::isspace(static_cast<unsigned char>(part[0])))
            return false;
        char* end = nullptr;
        values[i] = std::strtod(part.c_str(), &end);
        // strtod also reads "inf" and "nan", which the test for finite values keeps out. The limit
        // itself is excluded: 99999999.9999 passes, 100000000 does not.
        if (*end != '\0' || !std::isfinite(values[i]) || std::fabs(values[i]) >= POSITION_LIMIT)
            return false;
        // After the fourth part comma is npos and the sum wraps to 0; the loop ends there, so that
        // value is not used.
        start = comma + 1;
    }
    // Assigned only once all four parts have passed, so a failure never leaves a position half
    // changed.
    position = { values[0], values[1], values[2], values[3] };
    return true;
}

std::string FormatPosition(const Position& p)
{
    char text[160];
    // Writes the form ParsePosition reads, with four decimals: 1, 2, 3 and 4.5 give
    // "1.0000,2.0000,3.0000,4.5000". Finer digits are rounded away. Values within the limit need
    // far less than the buffer, and snprintf cuts off anything longer.
    std::snprintf(text, sizeof text, "%.4f,%.4f,%.4f,%.4f", p.x, p.y, p.z, p.height);
    return text;
}

}  // namespace qzhost
