// What the status page plots: per station, the last day of samples thinned
// to one bucket per GPS minute, each keeping the mean, the least and the
// greatest value of every quantity so that a spike in a minute still shows.
// A station's history is a fixed ring, under 64 KiB whatever it is fed.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sinks/Sink.h"

namespace qzhost {

constexpr int BUCKET_SECONDS = 60;
constexpr int HISTORY_BUCKETS = 24 * 60;  // one day
constexpr std::size_t HISTORY_BYTES_MAX = 64 * 1024;

enum Quantity : int { TEMPERATURE = 0, HUMIDITY = 1, PRESSURE = 2, QUANTITIES = 3 };

struct Spread {
    float mean = 0.0f, min = 0.0f, max = 0.0f;
};

struct Bucket {
    static constexpr std::int32_t NONE = std::numeric_limits<std::int32_t>::min();
    std::int32_t minute = NONE;  // GPS seconds / 60, floored
    std::uint8_t count[QUANTITIES] = {};  // samples that held each value; stops at 255
    Spread value[QUANTITIES];

    bool Has(Quantity q) const { return count[q] > 0; }
    double StartGps() const { return static_cast<double>(minute) * BUCKET_SECONDS; }
};

// Not thread-safe; HistoryStore guards it.
class History {
public:
    // A sample without a valid time or without any value adds nothing; one
    // older than a day before the newest is dropped.
    void Add(const Sample& sample);
    // Buckets from fromMinute on, oldest first.
    std::vector<Bucket> Since(std::int64_t fromMinute) const;
    std::size_t Size() const;

private:
    std::array<Bucket, HISTORY_BUCKETS> m_buckets;
    std::int64_t m_newest = Bucket::NONE;
};

// Histories by station name, shared by the UI thread (writing, through the
// sink) and the page's threads (reading copies).
class HistoryStore {
public:
    void Add(const Sample& sample);
    std::vector<Bucket> Since(const std::string& station, std::int64_t fromMinute) const;
    std::size_t Size(const std::string& station) const;
    // Forgets the stations not named.
    void Retain(const std::set<std::string>& stations);
    std::size_t Stations() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<History>> m_histories;
};

// Feeds every sample the host writes to the store; never loses one.
class HistorySink final : public Sink {
public:
    explicit HistorySink(std::shared_ptr<HistoryStore> store) : m_store(std::move(store)) {}
    bool Write(const Sample& sample) override
    {
        m_store->Add(sample);
        return true;
    }

private:
    std::shared_ptr<HistoryStore> m_store;
};

// The GPS minute that holds gpsSeconds.
std::int64_t MinuteOf(double gpsSeconds);

}  // namespace qzhost
