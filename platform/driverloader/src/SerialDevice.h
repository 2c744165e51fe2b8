// A tty opened by path on every open, so that a /dev/serial/by-id/ link that
// now points to another tty is followed.
#pragma once

#include "Device.h"
#include "posix/UniqueFd.h"

namespace drv {

using qzposix::UniqueFd;

class SerialDevice : public Device {
public:
    SerialDevice(const LineSettings& settings, bool exclusive);

    Open Begin(std::string& error) override;
    void Close() override;
    int Fd() const override { return m_fd.Get(); }
    long Read(unsigned char* dst, long count, std::string& error) override;
    long Write(const unsigned char* src, long count, std::string& error) override;

private:
    bool Configure(int fd, std::string& error) const;

    LineSettings m_settings;
    bool m_bExclusive;
    UniqueFd m_fd;
};

}  // namespace drv
