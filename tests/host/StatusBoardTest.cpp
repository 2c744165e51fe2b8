/*
 * Checks the words shown for each state and how StatusBoard stores one entry per station name. A
 * writer passes Update a function that edits the entry, and listeners are called with the result
 * before Update returns. Readers take copies through Snapshot or Find, so they cannot alter the
 * board.
 */
#include "status/StationStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzhost {
namespace {

TEST(StatusBoardTest, StateWordsAreTheOnesOutputsShow)
{
    EXPECT_STREQ(StateName(StationState::STARTING), "starting");
    EXPECT_STREQ(StateName(StationState::RUNNING), "running");
    EXPECT_STREQ(StateName(StationState::NOT_ANSWERING), "not answering");
    EXPECT_STREQ(StateName(StationState::LOST), "lost");
    EXPECT_STREQ(StateName(StationState::FAILED), "failed");
    EXPECT_STREQ(StateName(BarometerState::NONE), "none");
    EXPECT_STREQ(StateName(BarometerState::RUNNING), "running");
    EXPECT_STREQ(StateName(BarometerState::NOT_ANSWERING), "not answering");
    EXPECT_STREQ(StateName(BarometerState::FAILED), "failed");
}

TEST(StatusBoardTest, ListenersSeeEachChangeAndSnapshotsAreSortedCopies)
{
    StatusBoard board;
    std::vector<std::string> heard;
    board.Listen([&heard](const StationStatus& status) {
        heard.push_back(status.name + ":" + StateName(status.state) + ":" + std::to_string(status.samples));
    });

    board.Update("North", [](StationStatus& s) { s.state = StationState::RUNNING; });
    board.Update("Alpha", [](StationStatus& s) { s.state = StationState::FAILED; });
    board.Update("North", [](StationStatus& s) { ++s.samples; });
    // The listener gets the status after the edit: the third update raises samples from 0 to 1 and
    // is heard as 1.
    EXPECT_EQ(heard, (std::vector<std::string>{ "North:running:0", "Alpha:failed:0", "North:running:1" }));

    std::vector<StationStatus> snapshot = board.Snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].name, "Alpha");
    EXPECT_EQ(snapshot[1].name, "North");
    snapshot[1].samples = 99;
    EXPECT_EQ(board.Find("North")->samples, 1u);

    board.Remove("Alpha");
    EXPECT_FALSE(board.Find("Alpha"));
    EXPECT_EQ(board.Snapshot().size(), 1u);
}

// A writer's place finds its station again after others come and go, and
// after its own entry was removed.
TEST(StatusBoardTest, APlaceKeepsToItsStationWhileOthersComeAndGo)
{
    StatusBoard board;
    StatusBoard::Place place;
    auto count = [](StationStatus& s) { ++s.samples; };
    board.Update("M", count, place);
    // A and B sort before M, so adding them, and later removing A, shifts M's position among the
    // sorted names while the same place stays in use.
    for (const char* other : { "A", "Z", "N", "B" })
        board.Update(other, [](StationStatus&) {});
    board.Update("M", count, place);
    board.Remove("A");
    board.Update("M", count, place);
    EXPECT_EQ(board.Find("M")->samples, 3u);
    EXPECT_EQ(board.Find("N")->samples, 0u);

    // The next update through the old place must create a new entry: samples restarts at 1 instead
    // of going on to 4, and M joins B, N and Z.
    board.Remove("M");
    board.Update("M", count, place);
    ASSERT_TRUE(board.Find("M"));
    EXPECT_EQ(board.Find("M")->samples, 1u);
    EXPECT_EQ(board.Find("M")->name, "M");
    EXPECT_EQ(board.Snapshot().size(), 4u);
}

}  // namespace
}  // namespace qzhost
