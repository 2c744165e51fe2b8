#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sinks/EpochOrder.h"

namespace qzhost {
namespace {

// Stations met in no order of their names, some first read from the file:
// each keeps its own last epoch, and a refusal and its end are told per
// station.
TEST(EpochOrderTest, EachStationKeepsItsOwnLastEpochWhateverTheOrderTheyCome)
{
    std::vector<std::pair<int, std::string>> logged;
    EpochOrder order("f", [&](int level, const std::string& text) { logged.emplace_back(level, text); });
    const std::vector<std::pair<std::string, std::int64_t>> firsts = {
        { "M", 50 }, { "Z", 90 }, { "A", 10 }, { "Q", 70 }, { "C", 30 }, { "B", 20 },
    };
    order.Seen(firsts[0].first, firsts[0].second);
    order.Seen(firsts[1].first, firsts[1].second);
    for (std::size_t i = 2; i < firsts.size(); ++i) {
        EXPECT_FALSE(order.LastOf(firsts[i].first)) << firsts[i].first;
        EXPECT_TRUE(order.Admit(firsts[i].first, firsts[i].second, [] { return std::string("x"); }));
        order.Written(firsts[i].first, firsts[i].second, [] { return std::string("x"); });
    }
    for (const auto& [station, epoch] : firsts) {
        SCOPED_TRACE(station);
        EXPECT_EQ(order.LastOf(station), epoch);
        EXPECT_FALSE(order.Admit(station, epoch, [&] { return station; }));
        EXPECT_TRUE(order.Admit(station, epoch + 1, [&] { return station; }));
    }
    EXPECT_EQ(order.Refused(), firsts.size());
    ASSERT_EQ(logged.size(), firsts.size());  // one refusal told per station
    order.Written("Q", 71, [] { return std::string("Q 71"); });
    EXPECT_EQ(order.LastOf("Q"), 71);
    EXPECT_EQ(logged.back().second, "f: Q 71 written, 1 samples not written meanwhile");
    EXPECT_FALSE(order.LastOf("P"));

    order.Clear();
    for (const auto& [station, epoch] : firsts)
        EXPECT_FALSE(order.LastOf(station)) << station;
}

}  // namespace
}  // namespace qzhost
