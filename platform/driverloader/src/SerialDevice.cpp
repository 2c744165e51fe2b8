#include "SerialDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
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
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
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
