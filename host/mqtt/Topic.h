// The topic tree of a station network:
//   PREFIX/STATION/sample        every sample, QoS 1
//   PREFIX/STATION/status        the station's state, retained
//   PREFIX/hosts/HOST/status     the host's state, retained; its last will
// A name is one topic level: escaped so that no character of it can split
// the level, match a wildcard or make the topic invalid UTF-8.
#pragma once

#include <optional>
#include <string>

namespace qzmqtt {

constexpr const char* SAMPLE_LEVEL = "sample";
constexpr const char* STATUS_LEVEL = "status";
constexpr const char* HOSTS_LEVEL = "hosts";

// '%', '/', '+', '#', a leading '$', control characters, non-characters
// and bytes that are not UTF-8 become %XX; other letters, non-ASCII ones
// included, stay as they are.
std::string EscapeLevel(const std::string& name);
// The name back; none when the text is no escaped level.
std::optional<std::string> UnescapeLevel(const std::string& level);

std::string SampleTopic(const std::string& prefix, const std::string& station);
std::string StationStatusTopic(const std::string& prefix, const std::string& station);
std::string HostStatusTopic(const std::string& prefix, const std::string& host);

// What a collector subscribes to.
std::string SampleFilter(const std::string& prefix);      // PREFIX/+/sample
std::string HostStatusFilter(const std::string& prefix);  // PREFIX/hosts/+/status

}  // namespace qzmqtt
