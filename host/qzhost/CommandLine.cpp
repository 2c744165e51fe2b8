#include "host/qzhost/CommandLine.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <functional>
#include <limits>
#include <map>

#include "host_sdk/StationSettings.h"

namespace qzhost {

namespace {

constexpr int kMinInterval = station_settings::MIN_INTERVAL;

// Applies an option's value; returns an error text, empty when it took it.
using Apply = std::function<std::string(CommandLine& line, const std::string& value)>;

struct OptionSpec {
    const char* name;  // with the leading dashes
    bool takesValue;
    Apply apply;
};

struct CommandSpec {
    const char* topic;  // as in "qzhost TOPIC --help"
    Command command;
    size_t minWords, maxWords;  // positional words after the topic
    std::vector<OptionSpec> options;
};

OptionSpec SettingsFileOption()
{
    return { "--settings", true, [](CommandLine& l, const std::string& v) {
                l.settingsFile = v;
                return v.empty() ? std::string("--settings needs a file name") : std::string();
            } };
}

OptionSpec TextOption(const char* name, std::string StationAddOptions::*field)
{
    return { name, true, [name, field](CommandLine& l, const std::string& v) {
                l.add.*field = v;
                return v.empty() ? std::string(name) + " needs a value" : std::string();
            } };
}

OptionSpec RunTextOption(const char* name, std::string RunOptions::*field)
{
    return { name, true, [name, field](CommandLine& l, const std::string& v) {
                l.run.*field = v;
                return v.empty() ? std::string(name) + " needs a value" : std::string();
            } };
}

std::vector<CommandSpec> Commands()
{
    std::vector<CommandSpec> grammars;
    grammars.push_back({ "run", Command::RUN, 0, 0,
                      { SettingsFileOption(), RunTextOption("--module", &RunOptions::module),
                        { "--station", true,
                          [](CommandLine& l, const std::string& v) {
                              if (v.empty())
                                  return std::string("--station needs a name");
                              l.run.stations.push_back(v);
                              return std::string();
                          } },
                        RunTextOption("--csv", &RunOptions::csv), RunTextOption("--jsonl", &RunOptions::jsonl),
                        RunTextOption("--rinex", &RunOptions::rinexDir),
                        { "--rinex-version", true,
                          [](CommandLine& l, const std::string& v) {
                              if (v != "2" && v != "3")
                                  return "--rinex-version must be 2 or 3, not \"" + v + "\"";
                              l.run.rinexVersion = v == "2" ? 2 : 3;
                              return std::string();
                          } },
                        RunTextOption("--log-file", &RunOptions::logFile),
                        { "--quiet", false, [](CommandLine& l, const std::string&) { l.run.quiet = true; return std::string(); } },
                        { "--verbose", false,
                          [](CommandLine& l, const std::string&) {
                              l.run.verbose = true;
                              return std::string();
                          } } } });
    grammars.push_back({ "station add", Command::STATION_ADD, 1, 1,
                      { SettingsFileOption(), TextOption("--probe", &StationAddOptions::probe),
                        TextOption("--serial", &StationAddOptions::serial),
                        { "--interval", true,
                          [](CommandLine& l, const std::string& v) {
                              int seconds = 0;
                              if (!ParseInt(v, seconds) || seconds < kMinInterval)
                                  return "--interval must be a whole number of seconds, 1 or more, not \"" + v + "\"";
                              l.add.interval = seconds;
                              return std::string();
                          } },
                        TextOption("--barometer", &StationAddOptions::barometer),
                        TextOption("--barometer-serial", &StationAddOptions::barometerSerial),
                        TextOption("--marker", &StationAddOptions::marker),
                        { "--position", true,
                          [](CommandLine& l, const std::string& v) {
                              Position p;
                              if (!ParsePosition(v, p))
                                  return "--position must be X,Y,Z,H in metres, not \"" + v + "\"";
                              l.add.position = p;
                              return std::string();
                          } } } });
    grammars.push_back({ "station list", Command::STATION_LIST, 0, 0, { SettingsFileOption() } });
    grammars.push_back({ "station remove", Command::STATION_REMOVE, 1, 1, { SettingsFileOption() } });
    grammars.push_back({ "settings get", Command::SETTINGS_GET, 2, 2, { SettingsFileOption() } });
    grammars.push_back({ "settings set", Command::SETTINGS_SET, 3, 3,
                      { SettingsFileOption(),
                        { "--type", true, [](CommandLine& l, const std::string& v) {
                             static const std::map<std::string, ValueKind> kinds = {
                                 { "string", ValueKind::STRING }, { "int", ValueKind::INT }, { "bool", ValueKind::BOOL } };
                             auto it = kinds.find(v);
                             if (it == kinds.end())
                                 return "--type must be string, int or bool, not \"" + v + "\"";
                             l.settings.type = it->second;
                             return std::string();
                         } } } });
    grammars.push_back({ "settings list", Command::SETTINGS_LIST, 0, 1, { SettingsFileOption() } });
    grammars.push_back({ "settings delete", Command::SETTINGS_DELETE, 1, 2, { SettingsFileOption() } });
    grammars.push_back({ "settings export", Command::SETTINGS_EXPORT, 0, 1,
                      { SettingsFileOption(), { "--output", true, [](CommandLine& l, const std::string& v) {
                                                   l.settings.file = v;
                                                   return v.empty() ? std::string("--output needs a file name")
                                                                    : std::string();
                                               } } } });
    grammars.push_back({ "settings import", Command::SETTINGS_IMPORT, 1, 1, { SettingsFileOption() } });
    grammars.push_back({ "configure", Command::CONFIGURE, 1, 1, { SettingsFileOption() } });
    return grammars;
}

bool IsHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

ParseResult Fail(std::string error)
{
    ParseResult result;
    result.error = std::move(error);
    return result;
}

ParseResult Help(const std::string& topic)
{
    ParseResult result;
    result.ok = true;
    result.line.command = Command::HELP;
    result.line.helpTopic = topic;
    return result;
}

// Puts the positional words where the command keeps them.
void TakeWords(CommandLine& line, const std::vector<std::string>& words)
{
    auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
    switch (line.command) {
    case Command::STATION_ADD:
    case Command::STATION_REMOVE:
    case Command::CONFIGURE:
        line.name = word(0);
        break;
    case Command::SETTINGS_IMPORT:
        line.settings.file = word(0);
        break;
    default:
        line.settings.key = word(0);
        line.settings.name = word(1);
        line.settings.value = word(2);
        break;
    }
}

ParseResult ParseCommand(const CommandSpec& grammar, const std::vector<std::string>& words, size_t first)
{
    ParseResult result;
    result.line.command = grammar.command;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-' || word == "-") {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (IsHelpWord(word))
            return Help(grammar.topic);
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& candidate : grammar.options)
            if (name == candidate.name)
                option = &candidate;
        if (!option)
            return Fail(std::string(grammar.topic) + ": unknown option " + name);
        std::string value;
        if (option->takesValue) {
            if (equals != std::string::npos)
                value = word.substr(equals + 1);
            else if (i + 1 < words.size())
                value = words[++i];
            else
                return Fail(std::string(grammar.topic) + ": " + name + " needs a value");
        } else if (equals != std::string::npos) {
            return Fail(std::string(grammar.topic) + ": " + name + " takes no value");
        }
        const std::string error = option->apply(result.line, value);
        if (!error.empty())
            return Fail(std::string(grammar.topic) + ": " + error);
    }
    if (positional.size() < grammar.minWords)
        return Fail(std::string(grammar.topic) + ": too few arguments (see qzhost " + grammar.topic + " --help)");
    if (positional.size() > grammar.maxWords)
        return Fail(std::string(grammar.topic) + ": unexpected argument \"" + positional[grammar.maxWords] + "\"");
    TakeWords(result.line, positional);
    if (grammar.command == Command::STATION_ADD) {
        if (result.line.add.probe.empty())
            return Fail("station add: --probe DEVICE is required");
        if (!result.line.add.barometerSerial.empty() && result.line.add.barometer.empty())
            return Fail("station add: --barometer-serial needs --barometer");
    }
    result.ok = true;
    return result;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& words)
{
    if (words.empty())
        return Fail("no command given (see qzhost --help)");
    if (IsHelpWord(words[0]))
        return Help("");
    std::vector<std::string> topicWords = { words[0] };
    if (words[0] == "help") {
        std::string topic;
        for (size_t i = 1; i < words.size(); ++i)
            topic += (topic.empty() ? "" : " ") + words[i];
        if (!topic.empty() && HelpText(topic).empty())
            return Fail("help: no command \"" + topic + "\"");
        return Help(topic);
    }

    const std::vector<CommandSpec> grammars = Commands();
    const bool grouped = words[0] == "station" || words[0] == "settings";
    if (grouped) {
        if (words.size() < 2)
            return Fail(words[0] + ": a subcommand is needed (see qzhost " + words[0] + " --help)");
        if (IsHelpWord(words[1]))
            return Help(words[0]);
    }
    const std::string topic = grouped ? words[0] + " " + words[1] : words[0];
    for (const CommandSpec& grammar : grammars)
        if (topic == grammar.topic)
            return ParseCommand(grammar, words, grouped ? 2 : 1);
    if (grouped)
        return Fail(words[0] + ": unknown subcommand \"" + words[1] + "\" (see qzhost " + words[0] + " --help)");
    return Fail("unknown command \"" + words[0] + "\" (see qzhost --help)");
}

bool ParseInt(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 11)
        return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParseBool(const std::string& text, bool& value)
{
    static const char* const truths[] = { "true", "yes", "on", "1" };
    static const char* const falsities[] = { "false", "no", "off", "0" };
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
        if ((i < 3) != (comma != std::string::npos))
            return false;
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (part.empty() || std::isspace(static_cast<unsigned char>(part[0])))
            return false;
        char* end = nullptr;
        values[i] = std::strtod(part.c_str(), &end);
        if (*end != '\0' || !std::isfinite(values[i]))
            return false;
        start = comma + 1;
    }
    position = { values[0], values[1], values[2], values[3] };
    return true;
}

}  // namespace qzhost
