/*
 * Turns the command line into a SimArgs with CLI11. Define describes the options and binds them to
 * the fields of one SimArgs; ParseSimArgs parses into a local one and copies it out only when it
 * is complete, and SimUsage uses the same definitions for the usage line alone. Help and version
 * text comes back in the print field, for the caller to write.
 */
#include "sim/SimArgs.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <memory>

#ifndef QZ_VERSION
#define QZ_VERSION "0"
#endif

namespace sim {

namespace {

constexpr long MAX_COUNT = 0x7fffffffL;
// With --split the second piece waits half as long again, so the longest delay is 90000 ms, well
// inside an int.
constexpr int MAX_DELAY_MS = 60000;

// CLI11's own formatter puts the description before the usage line; make_help is overridden to put
// the usage first.
class UsageFirst final : public CLI::Formatter {
public:
    UsageFirst()
    {
        label("Usage", "usage");
        label("REQUIRED", "(required)");
        label("Positionals", "arguments");
        label("Options", "options");
        column_width(30);
    }
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override
    {
        return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
               make_groups(app, CLI::AppFormatMode::Normal) + "\n" + make_footer(app);
    }
};

// The options bind straight into args.
void Define(CLI::App& app, SimArgs& a)
{
    app.formatter(std::make_shared<UsageFirst>());
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", std::string("instrument-sim ") + QZ_VERSION, "show the version");
    app.add_option("INSTRUMENT", a.model, "hmp243 or ptb220")
        ->type_name("")
        ->required()
        ->check(CLI::IsMember({ "hmp243", "ptb220" }).description(""));
    // An empty string from the validator accepts the value; other text is the error.
    CLI::Option* pty = app.add_option("--pty", a.ptyLink, "make a pty and link it at LINK")
                           ->type_name("LINK")
                           ->check(CLI::Validator(
                               [](std::string& link) {
                                   // CLI11 would take the next option as the link.
                                   return link.empty() || link[0] == '-' ? std::string("needs a link's path")
                                                                         : std::string();
                               },
                               "", ""));
    CLI::Option* tcp = app.add_option("--tcp", a.tcpPort, "listen on PORT of 127.0.0.1 (0: pick one and print it)")
                           ->type_name("PORT")
                           ->check(CLI::Range(0, 65535).description(""));
    // Rejects the two together; giving neither is caught after parsing, in ParseSimArgs.
    pty->excludes(tcp);
    app.add_option("--seed", a.options.seed, "seed of the readings' drift")
        ->type_name("N")
        ->check(CLI::Range(0L, MAX_COUNT).description(""));
    app.add_flag("--echo", a.options.echo, "echo commands and prompt, as a full-duplex instrument does");
    app.add_option("--delay-ms", a.options.delayMs, "answer after N milliseconds")
        ->type_name("N")
        ->check(CLI::Range(0, MAX_DELAY_MS).description(""));
    app.add_option("--garbage", a.options.garbageRate, "share of answers with noise bytes")
        ->type_name("RATE")
        ->check(CLI::Range(0.0, 1.0).description(""));
    app.add_option("--drop", a.options.dropRate, "share of polls not answered")
        ->type_name("RATE")
        ->check(CLI::Range(0.0, 1.0).description(""));
    app.add_option("--stars", a.options.starsRate, "share of answers with stars for values")
        ->type_name("RATE")
        ->check(CLI::Range(0.0, 1.0).description(""));
    app.add_flag("--split", a.options.split, "send each answer in two pieces");
    // 0 is allowed and silences the model from the first command, as its count of answers starts
    // at 0.
    app.add_option("--silent-after", a.options.silentAfter, "stop answering after N answers")
        ->type_name("N")
        ->check(CLI::Range(0L, MAX_COUNT).description(""));
    app.add_option("--exit-after", a.exitAfter, "exit once N answers went out")
        ->type_name("N")
        ->check(CLI::Range(1L, MAX_COUNT).description(""));
    app.footer("Give exactly one of --pty LINK and --tcp PORT.");
}

std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

std::string SimUsage()
{
    SimArgs unused;
    CLI::App app("", "instrument-sim");
    Define(app, unused);
    return UsageFirst().make_usage(&app, "instrument-sim");
}

// True also for help and version, so the caller must look at args.print before it uses the rest.
// On false only error is set and args keeps its old value.
bool ParseSimArgs(int argc, const char* const* argv, SimArgs& args, std::string& error)
{
    SimArgs a;
    CLI::App app("An HMP243 or PTB220 simulator on a pty or a TCP port, with faults on request.",
                 "instrument-sim");
    Define(app, a);
    // CLI11 takes a vector of words last first and without the program's name: "hmp243 --tcp 0"
    // goes in as 0, --tcp, hmp243.
    std::vector<std::string> words;
    for (int i = argc - 1; i >= 1; --i)
        words.emplace_back(argv[i]);
    // The help and version exceptions derive from ParseError, so their handlers must come before
    // its own.
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        args = SimArgs();
        args.print = app.help();
        return true;
    } catch (const CLI::CallForVersion& version) {
        args = SimArgs();
        args.print = std::string(version.what()) + "\n";
        return true;
    } catch (const CLI::ParseError& e) {
        error = OneLine(e.what());
        return false;
    }
    // An empty link and a negative port each mean not given. With neither, both sides are true and
    // equal; with --tcp 0 alone they are true and false, which passes.
    if (a.ptyLink.empty() == (a.tcpPort < 0)) {
        error = "give exactly one of --pty LINK and --tcp PORT";
        return false;
    }
    args = a;
    return true;
}

}  // namespace sim
