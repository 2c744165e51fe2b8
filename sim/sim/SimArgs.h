// The command line of instrument-sim.
#pragma once

#include <string>

#include "sim/InstrumentModel.h"

namespace sim {

struct SimArgs {
    std::string model;   // "hmp243" or "ptb220"
    std::string ptyLink; // set for --pty
    int tcpPort = -1;    // set for --tcp; 0 picks a free port
    long exitAfter = -1; // exit once this many answers went out; <0 never
    ModelOptions options;
    std::string print;   // --help or --version: print this and exit 0
};

// False with the reason for a command line that is not understood.
bool ParseSimArgs(int argc, const char* const* argv, SimArgs& args, std::string& error);
// The usage line, for a reason's end.
std::string SimUsage();

}  // namespace sim
