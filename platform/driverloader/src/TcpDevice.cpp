#include "TcpDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "FdIo.h"

namespace drv {

TcpDevice::TcpDevice(const std::string& device) : m_device(device) {}

Device::Open TcpDevice::Begin(std::string& error)
{
    m_fd.Reset();
    std::string host;
    int port = 0;
    if (!SplitTcp(m_device, host, port)) {
        error = m_device + ": not of the form tcp://HOST:PORT";
        return Open::FAILED;
    }
    // inet_pton takes numeric addresses only, so this one name is mapped by hand, and to IPv4. No
    // name lookup takes place that could hold up the caller.
    if (host == "localhost")
        host = "127.0.0.1";

    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        // SplitTcp has limited the port to 1 to 65535, so the cast loses nothing.
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        error = m_device + ": host must be a numeric address or localhost";
        return Open::FAILED;
    }

    UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        error = m_device + ": " + ErrnoText("socket", errno);
        return Open::FAILED;
    }
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        m_fd = std::move(fd);
        return Open::DONE;
    }
    if (errno != EINPROGRESS) {
        error = m_device + ": " + ErrnoText("connect", errno);
        return Open::FAILED;
    }
    // The socket must outlive this call, because the connection is still being made on it and
    // Finish asks it for the result.
    m_fd = std::move(fd);
    return Open::PENDING;
}

// Meant for after the socket has become writable: SO_ERROR also reads 0 while the connection is
// still in progress.
Device::Open TcpDevice::Finish(std::string& error)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (!m_fd.Valid() || ::getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno ? errno : EBADF;
    if (err != 0) {
        m_fd.Reset();
        error = m_device + ": " + ErrnoText("connect", err);
        return Open::FAILED;
    }
    return Open::DONE;
}

long TcpDevice::Read(unsigned char* dst, long count, std::string& error)
{
    return ReadFd(m_fd.Get(), dst, count, error);
}

long TcpDevice::Write(const unsigned char* src, long count, std::string& error)
{
    return WriteFd(m_fd.Get(), src, count, true, error);
}

}  // namespace drv
