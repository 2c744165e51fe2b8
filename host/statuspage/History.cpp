/*
 * Thins samples into per-minute buckets and hands out copies of them. HistoryStore finds the
 * station's History under its mutex, and History maps each minute to a ring slot, where Merge
 * updates the statistics. A bucket's own minute tells whether its slot is current, so nothing
 * sweeps out old buckets; m_newest sets the window that Add and Since both apply.
 */
#include "statuspage/History.h"

#include <cmath>

namespace qzhost {

static_assert(sizeof(History) <= HISTORY_BYTES_MAX, "a station's history must stay within 64 KiB");

namespace {

constexpr std::uint8_t COUNT_MAX = 255;

// Running mean: 20 and then 22 give a count of 2 and 20 + 2 / 2 = 21. Once the count stands at
// 255, each further value moves the mean by 1/255 of its distance.
void Merge(Bucket& bucket, Quantity q, double value)
{
    const float v = static_cast<float>(value);
    Spread& s = bucket.value[q];
    if (bucket.count[q] == 0) {
        s = { v, v, v };
        bucket.count[q] = 1;
        return;
    }
    if (bucket.count[q] < COUNT_MAX)
        ++bucket.count[q];
    s.mean += (v - s.mean) / bucket.count[q];
    s.min = std::fmin(s.min, v);
    s.max = std::fmax(s.max, v);
}

std::size_t Slot(std::int64_t minute)
{
    // The remainder takes the sign of the dividend, so minute -1 gives -1 and is moved to slot
    // 1439.
    const std::int64_t r = minute % HISTORY_BUCKETS;
    return static_cast<std::size_t>(r < 0 ? r + HISTORY_BUCKETS : r);
}

}  // namespace

std::int64_t MinuteOf(double gpsSeconds) { return static_cast<std::int64_t>(std::floor(gpsSeconds / BUCKET_SECONDS)); }

void History::Add(const Sample& sample)
{
    if (!HasValidTime(sample))
        return;
    const double values[QUANTITIES] = { sample.temperature, sample.humidity, sample.pressure };
    bool any = false;
    for (double v : values)
        any = any || !IsMissing(v);
    if (!any)
        return;
    const std::int64_t minute = MinuteOf(sample.gpsSeconds);
    // With the newest at 5000, minute 3560 shares its slot 680 and is refused, while 3561 still
    // fits; otherwise a late sample would wipe a newer bucket.
    if (m_newest != Bucket::NONE && minute <= m_newest - HISTORY_BUCKETS)
        return;
    if (m_newest == Bucket::NONE || minute > m_newest)
        m_newest = minute;
    Bucket& bucket = m_buckets[Slot(minute)];
    // The slot is unused or holds a minute at least a day older, so it starts afresh.
    if (bucket.minute != minute)
        bucket = Bucket{ static_cast<std::int32_t>(minute), {}, {} };
    for (int q = 0; q < QUANTITIES; ++q)
        if (!IsMissing(values[q]))
            Merge(bucket, static_cast<Quantity>(q), values[q]);
}

std::vector<Bucket> History::Since(std::int64_t fromMinute) const
{
    std::vector<Bucket> out;
    if (m_newest == Bucket::NONE)
        return out;
    const std::int64_t first = std::max(fromMinute, m_newest - HISTORY_BUCKETS + 1);
    for (std::int64_t minute = first; minute <= m_newest; ++minute) {
        const Bucket& bucket = m_buckets[Slot(minute)];
        // A minute without samples leaves a stale or unused bucket in its slot.
        if (bucket.minute == minute)
            out.push_back(bucket);
    }
    return out;
}

std::size_t History::Size() const { return Since(Bucket::NONE).size(); }

void HistoryStore::Add(const Sample& sample)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<History>& history = m_histories[sample.station];
    if (!history)
        history = std::make_unique<History>();
    history->Add(sample);
}

std::vector<Bucket> HistoryStore::Since(const std::string& station, std::int64_t fromMinute) const
{
    // The copy is made under the lock, so callers hold no reference into the ring.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_histories.find(station);
    return it == m_histories.end() ? std::vector<Bucket>() : it->second->Since(fromMinute);
}

std::size_t HistoryStore::Size(const std::string& station) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_histories.find(station);
    return it == m_histories.end() ? 0 : it->second->Size();
}

void HistoryStore::Retain(const std::set<std::string>& stations)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_histories.begin(); it != m_histories.end();)
        it = stations.count(it->first) ? std::next(it) : m_histories.erase(it);
}

std::size_t HistoryStore::Stations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_histories.size();
}

}  // namespace qzhost
