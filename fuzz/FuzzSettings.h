// A settings file of the fuzz target's own, emptied before each input.
#pragma once

#include <string>

namespace fuzzsettings {

// Points the settings store at a file in a temporary folder of this process
// (in memory where the system has one) and removes what an earlier input
// left there.
void FreshFile();

}  // namespace fuzzsettings
