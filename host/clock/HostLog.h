// The log callback through which the host's core parts report.
#pragma once

#include <functional>
#include <string>

namespace qzhost {

enum LogLevel : int { LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

// Receives a level and a finished text; the text is never a format.
using LogFn = std::function<void(int level, const std::string& text)>;

// Writes "qzhost: <level>: <text>" to standard error; the default when no
// callback is given, so that nothing is reported into the void.
LogFn StderrLog();

// The given callback, or StderrLog() when it is empty.
LogFn OrStderr(LogFn log);

// A text made safe for one log line: control characters (a line feed, an
// escape that would colour a terminal), C1 controls and bytes that are not
// UTF-8 become \xHH, so a name read from the store can neither start a
// forged line nor drive the terminal; printable UTF-8 stays as it is.
std::string EscapeLogText(const std::string& text);

}  // namespace qzhost
