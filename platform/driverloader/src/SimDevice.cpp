#include "SimDevice.h"

#include "driverloader/DriverTuning.h"

namespace drv {

SimDevice::SimDevice(const char* model) : m_name(model) {}

Device::Open SimDevice::Begin(std::string& error)
{
    sim::ModelOptions options;
    const int delay = GetTuning().simDelayMs;
    if (delay >= 0)
        options.delayMs = delay;
    if (!m_model.Make(m_name, options)) {
        error = std::string("sim:") + m_name + ": no such instrument model";
        return Open::FAILED;
    }
    return Open::DONE;
}

void SimDevice::Close()
{
    m_model.Reset();
    m_pending.Clear();
}

long SimDevice::Write(const unsigned char* src, long count, std::string& error)
{
    sim::InstrumentModel* model = m_model.Get();
    if (model == nullptr) {
        error = std::string("sim:") + m_name + " is not open";
        return -1;
    }
    m_pending.Feed(*model, reinterpret_cast<const char*>(src), static_cast<std::size_t>(count), IoNow());
    return count;
}

std::optional<Clock::time_point> SimDevice::Due() const
{
    return m_pending.First();
}

std::string_view SimDevice::TakeDue(Clock::time_point now)
{
    // One for all the devices of the I/O thread, which hands the bytes on
    // before it serves the next: its storage is kept, and no device keeps
    // one of its own.
    thread_local std::string due;
    due.clear();
    m_pending.TakeDue(now, [](std::string_view bytes) { due += bytes; });
    return due;
}

}  // namespace drv
