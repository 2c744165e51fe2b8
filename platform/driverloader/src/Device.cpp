#include "Device.h"

#include "SerialDevice.h"
#include "SimDevice.h"
#include "TcpDevice.h"

namespace drv {

Device::Open Device::Finish(std::string& error)
{
    error = "nothing is being opened";
    return Open::FAILED;
}

std::optional<Clock::time_point> Device::Due() const
{
    return std::nullopt;
}

std::string_view Device::TakeDue(Clock::time_point)
{
    return {};
}

std::unique_ptr<Device> MakeDevice(const LineSettings& settings, bool exclusive)
{
    switch (KindOf(settings.device)) {
    case DeviceKind::SERIAL:
        return std::make_unique<SerialDevice>(settings, exclusive);
    case DeviceKind::TCP:
        return std::make_unique<TcpDevice>(settings.device);
    case DeviceKind::SIM:
        return std::make_unique<SimDevice>(settings.device.substr(4));
    case DeviceKind::NONE:
        break;
    }
    return nullptr;
}

}  // namespace drv
