// qzhost: runs weather stations from the settings store.
#include <cstdio>
#include <string>
#include <vector>

#include "qzhost/Commands.h"
#include "kernel/Registry.h"

// Each command's return value becomes the exit status; a command line that does not parse ends
// with EXIT_USAGE before the settings path is touched.
int main(int argc, char** argv)
{
    using namespace qzhost;
    const std::vector<std::string> words(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(words);
    if (!parsed.ok) {
        ReportError(parsed.error);
        return EXIT_USAGE;
    }
    const CommandLine& line = parsed.line;
    // Must precede the dispatch, because commands work on the path set here: RunStatus, for one,
    // derives its socket name from it.
    if (!line.settingsFile.empty())
        Registry::SetDatabasePath(line.settingsFile);

    switch (line.command) {
    case Command::HELP:
        std::fputs(HelpText(line.helpTopic).c_str(), stdout);
        return EXIT_OK;
    case Command::VERSION:
        std::printf("%s\n", VersionText().c_str());
        return EXIT_OK;
    case Command::RUN:
        return RunHost(line);
    case Command::STATUS:
        return RunStatus(line);
    case Command::STATION_ADD:
    case Command::STATION_SET:
    case Command::STATION_LIST:
    case Command::STATION_REMOVE:
        return RunStationCommand(line);
    case Command::CONFIGURE:
        return RunConfigure(line);
    case Command::COLLECT:
        return RunCollector(line);
    // Commands without a case above are handled as settings commands, so a new command of another
    // kind needs its own case.
    default:
        return RunSettingsCommand(line);
    }
}
