// An append-only file that takes whole texts or nothing, and the reporting
// of losses that the file sinks share.
#pragma once

#include "clock/HostLog.h"
#include "posix/UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qzhost {

using qzposix::UniqueFd;

// Writes text to fd with one write(2). Returns 0 or an errno value; a short
// write counts as ENOSPC and leaves its bytes where they went.
int WriteOnce(int fd, std::string_view text);

// Milliseconds of a clock that never steps; the sinks take one so that
// tests can drive it by hand.
using MonotonicMsFn = std::function<std::uint64_t()>;
std::uint64_t MonotonicMs();

class AppendFile {
public:
    // How long an open file is trusted to be the one its path names: a
    // file removed or replaced by another program is noticed this late at
    // most, and a busy file costs two stats a second, not two per text.
    static constexpr std::uint64_t RECHECK_MS = 1000;

    // Opens path for appending, creating it, unless this already holds the
    // file that path names now; a file removed or replaced under us is
    // opened afresh, and then opened is set. Whether it still is the file
    // that path names is asked at most once per RECHECK_MS of nowMs.
    // Returns 0 or an errno value.
    int Open(const std::string& path, std::uint64_t nowMs, bool* opened = nullptr);
    bool IsOpen() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }
    void Close();

    // Size in bytes as of the open, the last check and this file's own
    // appends (0 for what is not a regular file), or -1 when none is open.
    off_t Size() const { return m_fd.Valid() ? m_size : -1; }
    // Up to maxBytes from the start of a regular file.
    std::string ReadHead(size_t maxBytes) const;
    // Up to maxBytes from the end of a regular file; wholeFile tells
    // whether they reach back to its start.
    std::string ReadTail(size_t maxBytes, bool& wholeFile) const;

    // Appends text in one write; a short write is cut back off so the file
    // never holds part of a text. Returns 0 or an errno value.
    int Append(std::string_view text);
    int Sync();

private:
    void Note(const struct stat& held);

    UniqueFd m_fd;
    std::string m_path;
    off_t m_size = 0;
    bool m_regular = false;
    std::uint64_t m_checkedMs = 0;
};

// Counts lost samples and reports each outage once: its first failure as an
// error, its end with the number of samples lost meanwhile.
class LossReport {
public:
    LossReport(std::string sinkName, LogFn log);

    void Lost(const std::string& reason);    // one sample lost
    // One sample lost; reason() makes the text only when it is told, so
    // that a flood of losses costs no allocation.
    template <class Reason> void LostBecause(Reason&& reason)
    {
        if (m_inOutage) {
            ++m_total;
            ++m_inThisOutage;
        } else {
            Lost(reason());
        }
    }
    void Failed(const std::string& reason);  // a failure that loses no sample
    void Recovered();
    std::uint64_t Count() const { return m_total; }

private:
    void Report(const std::string& reason);

    std::string m_name;
    LogFn m_log;
    bool m_inOutage = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_inThisOutage = 0;
};

// "<what>: <strerror(err)>"
std::string ErrorText(const std::string& what, int err);

}  // namespace qzhost
