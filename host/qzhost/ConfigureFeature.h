// qzhost configure as a feature of qzhost (qzhost-terminal.so, which alone
// links the curses libraries its page is shown with).
#pragma once

#include "qzhost/CommandLine.h"

namespace qzhost {

struct ConfigureFeature {
    static constexpr const char* FILE = "qzhost-terminal.so";
    static constexpr int ABI = 1;

    int abi;
    int (*configure)(const CommandLine& line);  // the exit status
};

}  // namespace qzhost
