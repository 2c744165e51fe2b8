#include "host/clock/HostLog.h"

#include <unistd.h>

namespace qzhost {

LogFn StderrLog()
{
    return [](int level, const std::string& text) {
        const char* name = level >= LOG_ERROR ? "error" : level == LOG_WARNING ? "warning" : "info";
        std::string line = std::string("qzhost: ") + name + ": " + text + "\n";
        // One write keeps lines from different threads whole.
        ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    };
}

LogFn OrStderr(LogFn log)
{
    return log ? std::move(log) : StderrLog();
}

}  // namespace qzhost
