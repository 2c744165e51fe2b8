// The JSON answers of /api: the stations as the board has them, and one
// station's minutes of history.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "statuspage/History.h"
#include "statuspage/PageTime.h"
#include "status/StationStatus.h"

namespace qzhost {

// {"utc":..., "gps_week":..., "gps_seconds":..., "stations":[{...}, ...]},
// with MQTT also "outbox":{"depth":N,"oldest_age_s":S or null}.
std::string StationsJson(const std::vector<StationStatus>& stations, const HistoryStore& history, const PageTime& time,
                         const std::optional<OutboxStatus>& outbox = std::nullopt);

// {"station":..., "bucket_seconds":60, "points":[{...}, ...]}: the buckets
// that end after since (GPS seconds).
std::string SamplesJson(const std::string& station, const std::vector<Bucket>& buckets, const PageTime& time);

// since= as UTC in ISO 8601 with a Z ("2026-12-24T20:00:00Z", seconds and
// their fraction optional) or as Unix seconds; none when it is neither.
std::optional<double> ParseSince(const std::string& text);

}  // namespace qzhost
