// The host's log: every text with its level and a UTC time stamp, to
// standard error (the journal under systemd) and to a log file if asked.
// It is at once the log output interface offered to the module, the driver
// loader's log handler and the callback of the host's own parts.
#pragma once

#include <mutex>
#include <string>

#include "clock/HostLog.h"
#include "sinks/AppendFile.h"
#include "host_sdk/QZLogOutput.h"
#include "kernel/Object.h"

namespace qzhost {

class LogOutput final : public QZLogOutput, public Error_Handler {
public:
    LogOutput() = default;
    LogOutput(const LogOutput&) = delete;
    LogOutput& operator=(const LogOutput&) = delete;

    // Appends to path as well; an errno value when it cannot be opened.
    int OpenFile(const std::string& path);

    // Safe from any thread; the text is written on one line, its control
    // characters escaped.
    void Write(int level, const std::string& text);
    LogFn Fn();

    // QZUnknown: the log lives as long as the host; Release only counts.
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override;

    // QZLogOutput
    int GetLevel() override { return LOG_INFO; }
    void Message(const char* text) override;
    void Warning(const char* text) override;
    void Error(int code, const char* text) override;

    // Error_Handler: losses, returns and failures of connections.
    void Error(const Object* source, int code, const char* text) override;

private:
    std::mutex m_lock;
    AppendFile m_file;
    std::string m_path;
};

}  // namespace qzhost
