// The commands of qzhost. Each returns the program's exit status and writes
// its own reasons to standard error.
#pragma once

#include "qzhost/CommandLine.h"

namespace qzhost {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILURE_RUN = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SAMPLES_LOST = 3;  // the run ended, but some output lost samples

int RunStationCommand(const CommandLine& line);
int RunSettingsCommand(const CommandLine& line);
int RunHost(const CommandLine& line);
int RunConfigure(const CommandLine& line);
int RunCollector(const CommandLine& line);
int RunStatus(const CommandLine& line);

// Writes "qzhost: <text>" and a line feed to standard error.
void ReportError(const std::string& text);

class LogOutput;
// Opens --log-file when one is given; false, with the reason reported, when
// it cannot be opened.
bool OpenLogFile(LogOutput& log, const std::string& path);

}  // namespace qzhost
