// Reading and writing a non-blocking fd with the device rules: nothing now
// is 0, a device that went away is -1 with the reason.
#pragma once

#include <string>

namespace drv {

long ReadFd(int fd, unsigned char* dst, long count, std::string& error);
// socket: written with send() so that a closed peer gives EPIPE, not SIGPIPE.
long WriteFd(int fd, const unsigned char* src, long count, bool socket, std::string& error);
std::string ErrnoText(const char* what, int err);

}  // namespace drv
