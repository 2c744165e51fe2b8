// A full queue told once when it fills and once when it takes messages
// again, with what each episode lost.
#include <gtest/gtest.h>

#include "status/QueueOverflow.h"

namespace qzhost {
namespace {

using Change = QueueOverflow::Change;

TEST(QueueOverflow, ToldOnceEachWayWithTheEpisodesCount)
{
    struct Step {
        std::uint64_t refusedTotal;
        Change change;
        std::uint64_t inEpisode;
    };
    const Step steps[] = {
        { 0, Change::NONE, 0 },
        { 0, Change::NONE, 0 },
        { 5, Change::FULL, 5 },
        { 12, Change::NONE, 12 },  // still full: told once
        { 12, Change::TAKES_AGAIN, 12 },
        { 12, Change::NONE, 12 },
        { 13, Change::FULL, 1 },  // a new episode counts afresh
        { 13, Change::TAKES_AGAIN, 1 },
        { 10, Change::NONE, 1 },  // a count that went back is no refusal
    };
    QueueOverflow overflow;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.refusedTotal);
        EXPECT_EQ(overflow.Check(s.refusedTotal), s.change);
        EXPECT_EQ(overflow.InEpisode(), s.inEpisode);
    }
}

}  // namespace
}  // namespace qzhost
