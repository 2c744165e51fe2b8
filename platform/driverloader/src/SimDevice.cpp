#include "SimDevice.h"

#include "driverloader/DriverTuning.h"

namespace drv {

SimDevice::SimDevice(const std::string& model) : m_name(model) {}

Device::Open SimDevice::Begin(std::string& error)
{
    sim::ModelOptions options;
    const int delay = GetTuning().simDelayMs;
    if (delay >= 0)
        options.delayMs = delay;
    m_model = sim::MakeModel(m_name, options);
    if (!m_model) {
        error = "sim:" + m_name + ": no such instrument model";
        return Open::FAILED;
    }
    return Open::DONE;
}

void SimDevice::Close()
{
    m_model.reset();
    m_pending.clear();
}

long SimDevice::Write(const unsigned char* src, long count, std::string& error)
{
    if (!m_model) {
        error = "sim:" + m_name + " is not open";
        return -1;
    }
    const auto now = IoNow();
    for (const sim::Output& o : m_model->Feed(reinterpret_cast<const char*>(src), static_cast<std::size_t>(count)))
        m_pending.emplace(now + std::chrono::milliseconds(o.delayMs), o.bytes);
    return count;
}

std::optional<Clock::time_point> SimDevice::Due() const
{
    if (m_pending.empty())
        return std::nullopt;
    return m_pending.begin()->first;
}

std::string SimDevice::TakeDue(Clock::time_point now)
{
    std::string bytes;
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        bytes += m_pending.begin()->second;
        m_pending.erase(m_pending.begin());
    }
    return bytes;
}

}  // namespace drv
