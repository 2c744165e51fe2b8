/*
 * Each call transfers at most one chunk, repeating the system call only when a signal interrupts
 * it, and sorts errno into "try later" or a failure with text.
 */
#include "FdIo.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drv {

std::string ErrnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

long ReadFd(int fd, unsigned char* dst, long count, std::string& error)
{
    for (;;) {
        const ssize_t n = ::read(fd, dst, static_cast<size_t>(count));
        if (n > 0)
            return static_cast<long>(n);
        // Zero bytes from read must not go back as 0, which tells the caller to wait; a count of 0
        // can end up here too.
        if (n == 0) {
            error = "end of file";
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = ErrnoText("read", errno);
        return -1;
    }
}

long WriteFd(int fd, const unsigned char* src, long count, bool socket, std::string& error)
{
    for (;;) {
        const ssize_t n = socket ? ::send(fd, src, static_cast<size_t>(count), MSG_NOSIGNAL)
                                 : ::write(fd, src, static_cast<size_t>(count));
        // May be less than count: 10 asked and 4 taken returns 4, leaving the caller to send the
        // other 6.
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = ErrnoText("write", errno);
        return -1;
    }
}

}  // namespace drv
