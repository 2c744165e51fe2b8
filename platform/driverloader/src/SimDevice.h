// An in-process instrument model standing in for a device: what is written
// to it is a command, its answers fall due on the I/O thread's timer.
#pragma once

#include "Device.h"
#include "sim/ModelSlot.h"
#include "sim/PendingOutput.h"

namespace drv {

class SimDevice : public Device {
public:
    // MODEL ("hmp243" or "ptb220") is kept as given: its text must outlive
    // the device.
    explicit SimDevice(const char* model);

    Open Begin(std::string& error) override;
    void Close() override;
    int Fd() const override { return -1; }
    long Read(unsigned char*, long, std::string&) override { return 0; }
    long Write(const unsigned char* src, long count, std::string& error) override;
    std::optional<Clock::time_point> Due() const override;
    std::string_view TakeDue(Clock::time_point now) override;

private:
    const char* m_name;
    sim::ModelSlot m_model;
    sim::PendingOutput m_pending;
};

}  // namespace drv
