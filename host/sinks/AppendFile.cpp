#include "sinks/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>

namespace qzhost {

namespace {

constexpr mode_t NEW_FILE_MODE = 0644;

}  // namespace

std::string ErrorText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

int WriteOnce(int fd, std::string_view text)
{
    if (text.empty())
        return 0;
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    return static_cast<size_t>(n) == text.size() ? 0 : ENOSPC;
}

std::uint64_t MonotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void AppendFile::Note(const struct stat& held)
{
    m_regular = S_ISREG(held.st_mode);
    m_size = m_regular ? held.st_size : 0;
}

int AppendFile::Open(const std::string& path, std::uint64_t nowMs, bool* opened)
{
    if (opened)
        *opened = false;
    if (m_fd.Valid() && path == m_path) {
        if (nowMs - m_checkedMs < RECHECK_MS)
            return 0;
        struct stat named {}, held {};
        if (::stat(path.c_str(), &named) == 0 && ::fstat(m_fd.Get(), &held) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            // Another program may have cut the file short or added to it.
            Note(held);
            m_checkedMs = nowMs;
            return 0;
        }
    }
    Close();
    // Non-blocking: a FIFO or terminal that takes nothing fails the write
    // (the sample is lost and counted) instead of stopping the writer.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, NEW_FILE_MODE);
    if (fd < 0)
        return errno;
    m_fd.Reset(fd);
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
        const int err = errno;
        Close();
        return err;
    }
    Note(held);
    m_path = path;
    m_checkedMs = nowMs;
    if (opened)
        *opened = true;
    return 0;
}

void AppendFile::Close()
{
    m_fd.Reset();
    m_path.clear();
    m_size = 0;
    m_regular = false;
}

namespace {

// Up to maxBytes of a regular file from offset on.
std::string ReadAt(int fd, off_t offset, size_t maxBytes)
{
    std::string text(maxBytes, '\0');
    size_t got = 0;
    while (got < maxBytes) {
        ssize_t n = ::pread(fd, text.data() + got, maxBytes - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

}  // namespace

std::string AppendFile::ReadHead(size_t maxBytes) const
{
    struct stat st {};
    if (!m_fd.Valid() || ::fstat(m_fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return ReadAt(m_fd.Get(), 0, maxBytes);
}

std::string AppendFile::ReadTail(size_t maxBytes, bool& wholeFile) const
{
    wholeFile = true;
    struct stat st {};
    if (!m_fd.Valid() || ::fstat(m_fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const off_t from = st.st_size > static_cast<off_t>(maxBytes) ? st.st_size - static_cast<off_t>(maxBytes) : 0;
    wholeFile = from == 0;
    return ReadAt(m_fd.Get(), from, static_cast<size_t>(st.st_size - from));
}

int AppendFile::Append(std::string_view text)
{
    if (!m_fd.Valid())
        return EBADF;
    if (text.empty())
        return 0;
    ssize_t n;
    do {
        n = ::write(m_fd.Get(), text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    if (static_cast<size_t>(n) == text.size()) {
        m_size += m_regular ? n : 0;
        return 0;
    }
    if (m_regular) {
        // Whatever part went out is cut off again: an append leaves the
        // offset at the end of its own bytes, so no stat is needed before
        // each one. If the cut fails the file is closed so the next text
        // starts on a fresh open.
        const off_t end = ::lseek(m_fd.Get(), 0, SEEK_CUR);
        if (end < n || ::ftruncate(m_fd.Get(), end - n) != 0)
            Close();
        else
            m_size = end - n;
    }
    return ENOSPC;
}

int AppendFile::Sync()
{
    if (!m_fd.Valid())
        return 0;
    if (::fdatasync(m_fd.Get()) != 0 && errno != EINVAL && errno != EROFS)
        return errno;  // EINVAL, EROFS: a device or pipe that cannot sync
    return 0;
}

LossReport::LossReport(std::string sinkName, LogFn log) : m_name(std::move(sinkName)), m_log(OrStderr(std::move(log)))
{
}

void LossReport::Report(const std::string& reason)
{
    if (!m_inOutage)
        m_log(LOG_ERROR, m_name + ": " + reason + "; samples are lost until this is fixed, retrying with each one");
    m_inOutage = true;
}

void LossReport::Lost(const std::string& reason)
{
    ++m_total;
    ++m_inThisOutage;
    Report(reason);
}

void LossReport::Failed(const std::string& reason) { Report(reason); }

void LossReport::Recovered()
{
    if (!m_inOutage)
        return;
    m_log(LOG_INFO, m_name + ": writing again, " + std::to_string(m_inThisOutage) + " samples lost meanwhile");
    m_inOutage = false;
    m_inThisOutage = 0;
}

}  // namespace qzhost
