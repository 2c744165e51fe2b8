#include <cstdio>

#include "host/qzhost/Commands.h"
#include "host/qzhost/StationStore.h"

namespace qzhost {

void ReportError(const std::string& text) { std::fprintf(stderr, "qzhost: %s\n", text.c_str()); }

int RunStationCommand(const CommandLine& line)
{
    std::string error;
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
        std::printf("%s\n", DescribeStation(line.name).c_str());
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
        std::printf("%s\n", DescribeStation(line.name).c_str());
        return EXIT_OK;
    case Command::STATION_LIST:
        for (const std::string& name : ListStations())
            std::printf("%s\n", DescribeStation(name).c_str());
        return EXIT_OK;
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
