// The messages of a station network, as JSON objects: a sample (the JSON
// Lines sink's fields and the host's name), a station's status and a
// host's status; and the reading of a sample back.
#pragma once

#include "sinks/TextFormat.h"
#include "status/StationStatus.h"

#include <string>
#include <string_view>

namespace qzmqtt {

using qzhost::GpsToUtcFn;
using qzhost::Sample;

// What a host's status topic says.
constexpr const char* HOST_ONLINE = "online";
constexpr const char* HOST_STOPPED = "stopped";
constexpr const char* HOST_LOST = "lost";  // the last will: the host went without a word

std::string SamplePayload(const Sample& sample, const std::string& host, const GpsToUtcFn& gpsToUtc);
std::string StationStatusPayload(const qzhost::StationStatus& status, const std::string& host,
                                 const GpsToUtcFn& gpsToUtc);
std::string HostStatusPayload(const std::string& host, const char* state);

struct ReceivedSample {
    Sample sample;
    std::string host;
};

// Reads a sample object; its time from gps_week and gps_seconds, a null or
// missing value as missing. False with the reason for anything else.
bool ParseSamplePayload(std::string_view text, ReceivedSample& received, std::string& error);

// The "state" of a host status object; empty when there is none.
std::string HostStateOf(std::string_view text);

}  // namespace qzmqtt
