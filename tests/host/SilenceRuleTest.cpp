// The silence rule on a clock driven by hand: polls counted as unanswered
// per interval, silent after three, one change each way.
#include <gtest/gtest.h>

#include "status/SilenceRule.h"

namespace qzhost {
namespace {

using Change = SilenceRule::Change;
constexpr std::uint64_t INTERVAL = 1000;

struct Step {
    std::uint64_t at;  // ms
    bool answer;       // an answer, or a check
    Change change;
    std::uint64_t missed;  // newly counted by a check
};

TEST(SilenceRule, CountsUnansweredPollsAndChangesOnceEachWay)
{
    SilenceRule rule(INTERVAL, 0);
    const Step steps[] = {
        // The first poll may come up to an interval after the start.
        { 2400, false, Change::NONE, 0 },
        { 2500, false, Change::NONE, 1 },
        { 2600, true, Change::NONE, 0 },
        // Half an interval late still belongs to its poll.
        { 4099, false, Change::NONE, 0 },
        { 4100, false, Change::NONE, 1 },
        { 5100, false, Change::NONE, 1 },
        { 6099, false, Change::NONE, 0 },
        { 6100, false, Change::SILENT, 1 },
        { 9100, false, Change::NONE, 3 },  // still silent: told once
        { 9200, true, Change::ANSWERS_AGAIN, 0 },
        { 9300, true, Change::NONE, 0 },
        { 10800, false, Change::NONE, 1 },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        std::uint64_t missed = 99;
        const Change change = s.answer ? rule.Answered(s.at) : rule.Check(s.at, missed);
        EXPECT_EQ(change, s.change);
        if (!s.answer) {
            EXPECT_EQ(missed, s.missed);
        }
    }
    EXPECT_TRUE(rule.EverAnswered());
    EXPECT_EQ(rule.SinceMs(), 9300u);
}

// The longest interval the settings take, one day, is counted whole.
TEST(SilenceRule, ADayLongIntervalCountsByTheDay)
{
    constexpr std::uint64_t DAY = 86400ull * 1000;
    SilenceRule rule(DAY, 0);
    std::uint64_t missed = 99;
    EXPECT_EQ(rule.Check(2 * DAY + DAY / 2 - 1, missed), Change::NONE);
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(rule.Check(2 * DAY + DAY / 2, missed), Change::NONE);
    EXPECT_EQ(missed, 1u);
    EXPECT_EQ(rule.Check(4 * DAY + DAY / 2, missed), Change::SILENT);
    EXPECT_EQ(missed, 2u);
}

TEST(SilenceRule, NeverAnsweredIsSilentSinceTheStart)
{
    SilenceRule rule(INTERVAL, 500);
    std::uint64_t missed = 0;
    EXPECT_EQ(rule.Check(4999, missed), Change::NONE);
    EXPECT_EQ(missed, 2u);
    EXPECT_EQ(rule.Check(5000, missed), Change::SILENT);
    EXPECT_EQ(missed, 1u);
    EXPECT_TRUE(rule.Silent());
    EXPECT_FALSE(rule.EverAnswered());
    EXPECT_EQ(rule.SinceMs(), 500u);
}

}  // namespace
}  // namespace qzhost
