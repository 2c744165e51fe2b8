// The termios settings for a connection's line values, apart from the port,
// so that what a pty cannot keep (it forces 8 bits without parity) is still
// seen.
#pragma once

#include <termios.h>

#include <string>

#include "driverloader/LineSettings.h"

namespace drv {

// Starts from tio as read from the port; false for a speed termios lacks.
bool MakeTermios(const LineSettings& settings, termios& tio, std::string& error);

}  // namespace drv
