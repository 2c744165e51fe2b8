/*
 * Carries out the station subcommands on the store and prints the result. Add and set first make
 * sure that the store can be read, then check the arguments, then write, and last print the
 * station as it is now described; the order decides between EXIT_USAGE for wrong arguments and
 * EXIT_FAILURE_RUN for the store. ReportError also serves the settings commands.
 */
#include <cstdio>

#include "clock/HostLog.h"
#include "qzhost/Commands.h"
#include "qzhost/StationStore.h"

namespace qzhost {

// Messages quote names and values from the command line, so the text is escaped before it is
// printed.
void ReportError(const std::string& text)
{
    std::fprintf(stderr, "qzhost: %s\n", EscapeLogText(text).c_str());
}

int RunStationCommand(const CommandLine& line)
{
    std::string error;
    // A store that cannot be read is a failure, not a wrong argument: the
    // checks below read it too.
    if (line.command == Command::STATION_ADD || line.command == Command::STATION_SET) {
        std::vector<std::string> names;
        // The names are not used; only whether they can be listed matters.
        if (!ListStations(names, error)) {
            ReportError(std::string(line.command == Command::STATION_ADD ? "station add: " : "station set: ") + error);
            return EXIT_FAILURE_RUN;
        }
    }
    switch (line.command) {
    case Command::STATION_ADD:
        if (!CheckNewStation(line.name, line.add, error)) {
            ReportError("station add: " + error);
            return EXIT_USAGE;
        }
        if (!AddStation(line.name, line.add, error)) {
            ReportError("station add: " + error);
            return EXIT_FAILURE_RUN;
        }
        // The station is stored by now, so a failed description only leaves out the line and the
        // command still succeeds.
        if (std::string text; DescribeStation(line.name, text, error))
            std::printf("%s\n", text.c_str());
        return EXIT_OK;
    case Command::STATION_SET:
        if (!CheckStationChange(line.name, line.add, error)) {
            ReportError("station set: " + error);
            return EXIT_USAGE;
        }
        if (!SetStation(line.name, line.add, error)) {
            ReportError("station set: " + error);
            return EXIT_FAILURE_RUN;
        }
        if (std::string text; DescribeStation(line.name, text, error))
            std::printf("%s\n", text.c_str());
        return EXIT_OK;
    case Command::STATION_LIST: {
        std::vector<std::string> names;
        if (!ListStations(names, error)) {
            ReportError("station list: " + error);
            return EXIT_FAILURE_RUN;
        }
        // Stations are printed as they are read, so a failure at the third comes after two lines
        // of output. An empty store prints nothing and succeeds.
        for (const std::string& name : names) {
            std::string text;
            if (!DescribeStation(name, text, error)) {
                ReportError("station list: " + error);
                return EXIT_FAILURE_RUN;
            }
            std::printf("%s\n", text.c_str());
        }
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILURE_RUN;
    }
    case Command::STATION_REMOVE:
        if (!RemoveStation(line.name, error)) {
            ReportError("station remove: " + error);
            return EXIT_FAILURE_RUN;
        }
        return EXIT_OK;
    default:
        return EXIT_USAGE;
    }
}

}  // namespace qzhost
