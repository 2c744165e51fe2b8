#include "SerialDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <cerrno>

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
        error = ErrnoText(m_settings.device.c_str(), errno);
        return Open::FAILED;
    }
    if (!Configure(fd.Get(), error)) {
        error = m_settings.device + ": " + error;
        return Open::FAILED;
    }
    m_fd = std::move(fd);
    return Open::DONE;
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
