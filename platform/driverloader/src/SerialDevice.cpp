#include "SerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "FdIo.h"
#include "Termios.h"

namespace drv {

namespace {

// A pty and some adapters have no modem lines; that is no reason to fail.
bool ModemLineRefused(int err)
{
    return err == ENOTTY || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// The majors of Unix 98 pty slaves.
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_LAST_MAJOR = 143;
constexpr tcflag_t BYTE_FRAMING = CSIZE | PARENB | PARODD;

// A pty carries whole bytes: it keeps 8 bits without parity whatever is
// asked, and the C library calls that EINVAL when nothing else changed, as
// on every reopen. The rest of the settings must have taken.
bool PtyTookTheRest(int fd, const termios& wanted)
{
    struct stat st {};
    termios now{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < PTY_SLAVE_FIRST_MAJOR ||
        major(st.st_rdev) > PTY_SLAVE_LAST_MAJOR || ::tcgetattr(fd, &now) != 0)
        return false;
    return (now.c_cflag & ~BYTE_FRAMING) == (wanted.c_cflag & ~BYTE_FRAMING) && now.c_iflag == wanted.c_iflag &&
           cfgetospeed(&now) == cfgetospeed(&wanted);
}

// Who holds the flock on the file that fd is open on, from /proc/locks:
// "process PID (NAME)", or empty when that cannot be told.
std::string LockHolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    char inode[64];
    std::snprintf(inode, sizeof inode, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK" || where != inode)
            continue;
        std::string holder = "process " + pid;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string command;
        if (std::getline(comm, command) && !command.empty())
            holder += " (" + command + ")";
        if (pid == std::to_string(::getpid()))
            holder += ", this host";
        return holder;
    }
    return {};
}

}  // namespace

SerialDevice::SerialDevice(const LineSettings& settings, bool exclusive)
    : m_settings(settings), m_bExclusive(exclusive)
{
}

bool SerialDevice::Configure(int fd, std::string& error) const
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        error = ErrnoText("not a terminal (tcgetattr)", errno);
        return false;
    }
    if (!MakeTermios(m_settings, tio, error))
        return false;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 && !(errno == EINVAL && PtyTookTheRest(fd, tio))) {
        error = ErrnoText("cannot set line settings (tcsetattr)", errno);
        return false;
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &lines) != 0 && !ModemLineRefused(errno)) {
        error = ErrnoText("cannot raise DTR and RTS", errno);
        return false;
    }
    if (m_bExclusive && ::ioctl(fd, TIOCEXCL) != 0 && !ModemLineRefused(errno)) {
        error = ErrnoText("cannot take the port for itself (TIOCEXCL)", errno);
        return false;
    }
    // Whatever waited in the driver from before belongs to nobody.
    ::tcflush(fd, TCIFLUSH);
    return true;
}

Device::Open SerialDevice::Begin(std::string& error)
{
    m_fd.Reset();
    UniqueFd fd(::open(m_settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == EBUSY) {
            error = m_settings.device + ": in use by another program (it took the port for itself)";
            return Open::BUSY;
        }
        error = ErrnoText(m_settings.device.c_str(), errno);
        return Open::FAILED;
    }
    // One reader per device: a second would take part of the answers. The
    // lock ends with the fd, however the holder ends.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            const std::string holder = LockHolder(fd.Get());
            error = m_settings.device + ": in use by " + (holder.empty() ? "another program" : holder);
            return Open::BUSY;
        }
        if (err != ENOLCK && err != EINVAL) {
            error = ErrnoText((m_settings.device + ": cannot lock (flock)").c_str(), err);
            return Open::FAILED;
        }
    }
    if (!Configure(fd.Get(), error)) {
        error = m_settings.device + ": " + error;
        return Open::FAILED;
    }
    m_fd = std::move(fd);
    return Open::DONE;
}

// The port is given back as it was taken: a program that holds it open
// besides us (a simulator keeping its pty) would otherwise keep it barred to
// our own reopen.
void SerialDevice::Close()
{
    if (m_fd.Valid() && m_bExclusive)
        ::ioctl(m_fd.Get(), TIOCNXCL);
    m_fd.Reset();
}

long SerialDevice::Read(unsigned char* dst, long count, std::string& error)
{
    return ReadFd(m_fd.Get(), dst, count, error);
}

long SerialDevice::Write(const unsigned char* src, long count, std::string& error)
{
    return WriteFd(m_fd.Get(), src, count, false, error);
}

}  // namespace drv
