// One kind of device behind a connection: opened, read and written without
// ever blocking, so that the I/O thread serves all connections at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "IoLoop.h"
#include "driverloader/LineSettings.h"

namespace drv {

class Device {
public:
    // BUSY: another user holds the device; trying again will not help.
    enum class Open { DONE, PENDING, FAILED, BUSY };

    virtual ~Device() = default;

    // Starts opening; PENDING waits for the fd to become writable, then
    // Finish tells the outcome.
    virtual Open Begin(std::string& error) = 0;
    virtual Open Finish(std::string& error);
    virtual void Close() = 0;
    virtual int Fd() const = 0;

    // Bytes read, 0 when there are none now, -1 when the device is gone.
    virtual long Read(unsigned char* dst, long count, std::string& error) = 0;
    // Bytes taken (perhaps fewer than offered), -1 when the device is gone.
    virtual long Write(const unsigned char* src, long count, std::string& error) = 0;

    // Devices that produce bytes by themselves (the instrument models) say
    // when, and hand them out once due; the bytes stay valid until the
    // thread next takes a device's due bytes.
    virtual std::optional<Clock::time_point> Due() const;
    virtual std::string_view TakeDue(Clock::time_point now);
};

}  // namespace drv
