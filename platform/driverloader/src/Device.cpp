/*
 * Default answers for devices whose Begin never returns PENDING and which produce no bytes by
 * themselves.
 */
#include "Device.h"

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

}  // namespace drv
