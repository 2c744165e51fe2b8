/*
 * Translates line settings into termios flags: cfmakeraw first turns terminal processing off, then
 * data bits, parity, stop bits and flow control are set on top, and the speed comes last.
 * MakeTermios edits only the struct passed in and touches no port.
 */
#include "Termios.h"

namespace drv {

namespace {

// B0 doubles as the answer for "no such speed", so a baud of 0 is refused just like an unlisted
// one such as 14400.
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

}  // namespace

bool MakeTermios(const LineSettings& settings, termios& tio, std::string& error)
{
    ::cfmakeraw(&tio);
    // cfmakeraw leaves 8N1: the line values go on top of it.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // CLOCAL ignores the modem status lines, so a missing carrier does not matter; CREAD turns the
    // receiver on.
    tio.c_cflag |= SizeOf(settings.dataBits) | CLOCAL | CREAD;
    switch (settings.parity) {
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
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    switch (settings.flowControl) {
    case LineSettings::FLOW_NONE:
        break;
    case LineSettings::FLOW_RTSCTS:
        tio.c_cflag |= CRTSCTS;
        break;
    case LineSettings::FLOW_XONXOFF:
        tio.c_iflag |= IXON | IXOFF;
        break;
    }
    // With one byte as minimum and no timer, a blocking read waits for the first byte and then
    // returns what is there.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedOf(settings.baud);
    // By now the other fields of tio are already changed, so after false the caller must not apply
    // it.
    if (speed == B0 || ::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        error = "baud rate " + std::to_string(settings.baud) + " is not supported";
        return false;
    }
    return true;
}

}  // namespace drv
