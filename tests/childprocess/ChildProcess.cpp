/*
 * Starts a program with posix_spawn, its input empty and its two outputs going to files, and polls
 * for its end until a deadline. m_pid holds the one state that counts: it is positive from a
 * successful start until Wait has reaped the child, and Signal, Wait and the destructor do nothing
 * without it.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qzhosttest {

namespace {

constexpr std::chrono::milliseconds POLL_STEP{ 20 };

}  // namespace

std::vector<std::string> SplitCsvLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(field);
    // getline yields no field after a trailing comma, so "a,b," would give two fields without
    // this; the empty line gives none.
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as the empty string, the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
    return true;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, const std::string& name)
    : m_out(folder + "/" + name + ".out"), m_err(folder + "/" + name + ".err")
{
    std::vector<std::string> words = { program };
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The pointers go into the strings of words, which must therefore be complete before this and
    // outlive the spawn.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void ChildProcess::Signal(int signo)
{
    if (m_pid > 0)
        kill(m_pid, signo);
}

int ChildProcess::Wait(std::chrono::milliseconds deadline)
{
    if (m_pid <= 0)
        return -1;
    int raw = 0;
    const bool ended = WaitUntil([&] { return waitpid(m_pid, &raw, WNOHANG) == m_pid; }, deadline);
    if (!ended)
        return -1;
    // The child is reaped, so its pid may be reused and must not be signalled again. After a
    // timeout m_pid stays, and the destructor still kills the child.
    m_pid = -1;
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    // A child ended by SIGKILL, signal 9, gives -109.
    return WIFSIGNALED(raw) ? -100 - WTERMSIG(raw) : -1;
}

Finished RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
{
    ChildProcess child(program, args, folder, "command");
    const int status = child.Wait();
    return { status, child.Out(), child.Err() };
}

}  // namespace qzhosttest
