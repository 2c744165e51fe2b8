// A pseudo-terminal pair for the simulator, the tests and the benches, and
// the link that names it the way udev names a serial adapter. Users link
// the system's util library for openpty.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/UniqueFd.h"

namespace qzposix {

// The slave end is held open too, so that the pty lives on while the
// program reading it comes and goes.
struct PtyPair {
    UniqueFd master;
    UniqueFd slave;
    std::string name;  // the slave's
};

// Neither end is inherited by a program started later, which would keep the
// pty alive. False, with errno set, when no pty is to be had.
inline bool OpenPty(PtyPair& pty)
{
    int master = -1;
    int slave = -1;
    char name[128];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    pty.master.Reset(master);
    pty.slave.Reset(slave);
    pty.name = name;
    return true;
}

// A pty's end in raw mode, as a device that is not a terminal behaves: no
// echo of what is written, no line editing.
inline void MakeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}

// Points link at target in one step (a new link renamed over it), so that a
// reader never finds the name missing. False, with errno set, on failure.
inline bool ReplaceLink(const std::string& target, const std::string& link, const char* suffix = ".new")
{
    const std::string tmp = link + suffix;
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), link.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(tmp.c_str());
    errno = error;
    return false;
}

}  // namespace qzposix
