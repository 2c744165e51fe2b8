// A client connection to a TCP serial server (numeric host or localhost, so
// that no name lookup ever blocks the I/O thread).
#pragma once

#include "Device.h"
#include "posix/UniqueFd.h"

namespace drv {

using qzposix::UniqueFd;

class TcpDevice : public Device {
public:
    explicit TcpDevice(const std::string& device);

    Open Begin(std::string& error) override;
    Open Finish(std::string& error) override;
    void Close() override { m_fd.Reset(); }
    int Fd() const override { return m_fd.Get(); }
    long Read(unsigned char* dst, long count, std::string& error) override;
    long Write(const unsigned char* src, long count, std::string& error) override;

private:
    std::string m_device;
    UniqueFd m_fd;
};

}  // namespace drv
