// Runs the program as a child process, with standard output and error
// going to files of the test's own folder, and waits for it with a deadline
// that only matters when something is wrong.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qzhosttest {

constexpr std::chrono::seconds DEADLINE{ 30 };

std::string ReadFile(const std::string& path);
// The comma-separated fields of one CSV line, an empty last one included.
std::vector<std::string> SplitCsvLine(const std::string& line);

// Checks condition until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = DEADLINE);

class ChildProcess {
public:
    // Starts program with args; its output lands in folder/NAME.out, .err.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                 const std::string& name);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills a child still running.
    ~ChildProcess();

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    void Signal(int signo);
    // The exit status, or -1 when it did not exit in time (or died by a
    // signal: then -100 - signo).
    int Wait(std::chrono::milliseconds deadline = DEADLINE);

    std::string Out() const { return ReadFile(m_out); }
    std::string Err() const { return ReadFile(m_err); }

private:
    pid_t m_pid = -1;
    std::string m_out, m_err;
};

// Runs to the end and gives the exit status.
struct Finished {
    int status;
    std::string out, err;
};
Finished RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

}  // namespace qzhosttest
