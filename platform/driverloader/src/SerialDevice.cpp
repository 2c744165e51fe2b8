#include "SerialDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "FdIo.h"

namespace drv {

namespace {

speed_t SpeedOf(int baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

tcflag_t SizeOf(int bits)
{
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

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
    ::cfmakeraw(&tio);
    // cfmakeraw leaves 8N1: the line values go on top of it.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag |= SizeOf(m_settings.dataBits) | CLOCAL | CREAD;
    switch (m_settings.parity) {
    case LineSettings::PARITY_NONE:
        break;
    case LineSettings::PARITY_EVEN:
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
        break;
    case LineSettings::PARITY_ODD:
        tio.c_cflag |= PARENB | PARODD;
        tio.c_iflag |= INPCK;
        break;
    }
    if (m_settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    switch (m_settings.flowControl) {
    case LineSettings::FLOW_NONE:
        break;
    case LineSettings::FLOW_RTSCTS:
        tio.c_cflag |= CRTSCTS;
        break;
    case LineSettings::FLOW_XONXOFF:
        tio.c_iflag |= IXON | IXOFF;
        break;
    }
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedOf(m_settings.baud);
    if (speed == B0 || ::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        error = "baud rate " + std::to_string(m_settings.baud) + " is not supported";
        return false;
    }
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
