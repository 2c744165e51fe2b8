#include "qzhost/LogOutput.h"

#include "driverloader/Driver.h"
#include "qzhost/Commands.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

namespace qzhost {

namespace {

const char* LevelName(int level)
{
    switch (level) {
    case LOG_WARNING:
        return "warning";
    case LOG_ERROR:
        return "error";
    default:
        return "information";
    }
}

std::string UtcStamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

int LogOutput::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_path = path;
    return m_file.Open(path, MonotonicMs());
}

void LogOutput::Write(int level, const std::string& text)
{
    // Every line of the host passes here: names and device paths read from
    // the store are escaped once, at the end.
    const std::string line = UtcStamp() + " qzhost " + LevelName(level) + ": " + EscapeLogText(text) + "\n";
    std::lock_guard<std::mutex> guard(m_lock);
    // A log that cannot be written has nowhere to say so; the line is lost.
    (void)WriteOnce(STDERR_FILENO, line);
    if (!m_path.empty()) {
        if (m_file.Open(m_path, MonotonicMs()) == 0)  // reopens a file rotated away
            (void)m_file.Append(line);
    }
}

LogFn LogOutput::Fn()
{
    return [this](int level, const std::string& text) { Write(level, text); };
}

int LogOutput::Release() { return 0; }

void LogOutput::Message(const char* text) { Write(LOG_INFO, text ? text : ""); }

void LogOutput::Warning(const char* text) { Write(LOG_WARNING, text ? text : ""); }

void LogOutput::Error(int, const char* text) { Write(LOG_ERROR, text ? text : ""); }

// A device that is back is good news, not a warning.
void LogOutput::Error(const Object*, int code, const char* text)
{
    Write(code == CDriver::REPORT_BACK ? LOG_INFO : LOG_WARNING, text ? text : "");
}

bool OpenLogFile(LogOutput& log, const std::string& path)
{
    if (path.empty())
        return true;
    if (const int err = log.OpenFile(path); err != 0) {
        ReportError("cannot open the log file \"" + path + "\": " + std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace qzhost
