/*
 * Checks how samples are gathered into one bucket per minute, how long the buckets are kept, and
 * how HistoryStore separates stations. Samples go in through Add, or through a HistorySink into
 * the store, and are read back with Since, oldest minute first. NOW_GPS lies on a minute, so small
 * offsets from it show directly which bucket a sample belongs to.
 */
#include "statuspage/History.h"

#include <gtest/gtest.h>

#include "Fixtures.h"

namespace qzhost {
namespace {

using pagetest::At;
using pagetest::NOW_GPS;

TEST(HistoryTest, AMinuteKeepsMeanLeastAndGreatestOfEachValue)
{
    History h;
    h.Add(At("A", NOW_GPS + 1, 20.0, 40.0, 1000.0));
    // Each value is counted on its own: temperature has three samples and a mean of (20 + 26 + 20)
    // / 3 = 22, pressure only two and a mean of 1001.
    h.Add(At("A", NOW_GPS + 21, 26.0, 50.0, INVALID_VALUE));  // a spike, and no pressure
    h.Add(At("A", NOW_GPS + 41, 20.0, 45.0, 1002.0));
    h.Add(At("A", NOW_GPS + 60, 10.0, 10.0, 10.0));  // the next minute
    const std::vector<Bucket> b = h.Since(Bucket::NONE);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].minute, MinuteOf(NOW_GPS));
    EXPECT_EQ(b[1].minute, b[0].minute + 1);
    EXPECT_EQ(b[0].count[TEMPERATURE], 3);
    EXPECT_EQ(b[0].count[PRESSURE], 2);
    EXPECT_FLOAT_EQ(b[0].value[TEMPERATURE].mean, 22.0f);
    EXPECT_FLOAT_EQ(b[0].value[TEMPERATURE].min, 20.0f);
    EXPECT_FLOAT_EQ(b[0].value[TEMPERATURE].max, 26.0f);
    EXPECT_FLOAT_EQ(b[0].value[HUMIDITY].mean, 45.0f);
    EXPECT_FLOAT_EQ(b[0].value[PRESSURE].mean, 1001.0f);
    EXPECT_FLOAT_EQ(b[0].value[PRESSURE].max, 1002.0f);
}

TEST(HistoryTest, KeepsOneDayOfMinutesAndDropsWhatIsOlder)
{
    History h;
    // Two days, one sample a minute, fed out of order within the window.
    for (int m = 0; m < 2 * HISTORY_BUCKETS; ++m)
        h.Add(At("A", NOW_GPS + m * 60.0 + 5, m, 50.0));
    // A day is 1440 minutes, so minutes 1440 to 2879 remain after the loop. This sample falls in
    // minute 2870, which is index 2870 - 1440 = 1430, or HISTORY_BUCKETS - 10.
    h.Add(At("A", NOW_GPS + (2 * HISTORY_BUCKETS - 10) * 60.0 + 30, 1e6, 50.0));  // late, in the window
    h.Add(At("A", NOW_GPS + 5, -1e6, 50.0));                                       // older than a day: dropped
    const std::vector<Bucket> b = h.Since(Bucket::NONE);
    ASSERT_EQ(b.size(), static_cast<std::size_t>(HISTORY_BUCKETS));
    EXPECT_EQ(h.Size(), static_cast<std::size_t>(HISTORY_BUCKETS));
    EXPECT_EQ(b.front().minute, MinuteOf(NOW_GPS) + HISTORY_BUCKETS);
    EXPECT_EQ(b.back().minute, MinuteOf(NOW_GPS) + 2 * HISTORY_BUCKETS - 1);
    for (std::size_t i = 1; i < b.size(); ++i)
        ASSERT_EQ(b[i].minute, b[i - 1].minute + 1);
    EXPECT_FLOAT_EQ(b[HISTORY_BUCKETS - 10].value[TEMPERATURE].max, 1e6f);
    // The oldest kept minute lies exactly one day after the dropped sample's minute. Its own
    // temperature is 1440, so a negative least value would mean the old sample had got into it.
    EXPECT_GT(b.front().value[TEMPERATURE].min, 0.0f);
    // Since: the buckets from that minute on.
    EXPECT_EQ(h.Since(MinuteOf(NOW_GPS) + 2 * HISTORY_BUCKETS - 3).size(), 3u);
    EXPECT_LE(sizeof(History), HISTORY_BYTES_MAX);
}

TEST(HistoryTest, SamplesWithoutTimeOrValuesAddNothing)
{
    History h;
    h.Add(At("A", NAN, 1, 2, 3));
    h.Add(At("A", 2 * MAX_GPS_SECONDS, 1, 2, 3));
    // The time is good here, but a sample without one usable value must not open an empty bucket.
    h.Add(At("A", NOW_GPS, INVALID_VALUE, INVALID_VALUE, INVALID_VALUE));
    h.Add(At("A", NOW_GPS, NAN, INFINITY, INVALID_VALUE));
    EXPECT_EQ(h.Size(), 0u);
}

TEST(HistoryTest, StoreKeepsStationsApartAndForgetsTheOnesNotRetained)
{
    HistoryStore store;
    // The store lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // store is declared first and thus outlives the sink.
    HistorySink sink(std::shared_ptr<HistoryStore>(&store, [](HistoryStore*) {}));
    EXPECT_TRUE(sink.Write(At("A", NOW_GPS, 1, 2)));
    EXPECT_TRUE(sink.Write(At("A", NOW_GPS + 60, 1, 2)));
    EXPECT_TRUE(sink.Write(At("B", NOW_GPS, 1, 2)));
    EXPECT_EQ(store.Size("A"), 2u);
    EXPECT_EQ(store.Size("B"), 1u);
    EXPECT_EQ(store.Size("C"), 0u);
    EXPECT_TRUE(store.Since("C", 0).empty());
    store.Retain({ "B" });
    EXPECT_EQ(store.Stations(), 1u);
    EXPECT_EQ(store.Size("A"), 0u);
}

}  // namespace
}  // namespace qzhost
