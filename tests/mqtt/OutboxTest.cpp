// The outbox: order, acknowledgement, the bound, a restart and a second
// host on the same file.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "mqtt/Outbox.h"

namespace {

using qzmqtt::Outbox;
using qzmqtt::OutboxEntry;

// Payload and time follow the index, so Entries(4, 3) gives p4 to p6, taken at 104 to 106. The id
// of 0 is a placeholder that Append replaces in the caller's vector.
std::vector<OutboxEntry> Entries(int first, int count)
{
    std::vector<OutboxEntry> entries;
    for (int i = first; i < first + count; ++i)
        entries.push_back({ 0, "wx/S/sample", "p" + std::to_string(i), 100.0 + i });
    return entries;
}

// Lists what waits without removing it. The id in after is itself left out: with ids[0] the list
// begins at p1.
std::vector<std::string> Payloads(Outbox& outbox, std::int64_t after = 0)
{
    std::vector<OutboxEntry> entries;
    std::string error;
    EXPECT_TRUE(outbox.Next(after, 1000, entries, error)) << error;
    std::vector<std::string> payloads;
    for (const OutboxEntry& entry : entries)
        payloads.push_back(entry.payload);
    return payloads;
}

TEST(OutboxTest, KeepsOrderUntilAcknowledgedAcrossARestart)
{
    qzhost::test::TempDir dir;
    const std::string path = dir / "outbox.db";
    std::string error;
    std::uint64_t dropped = 0;
    std::vector<std::int64_t> ids;
    {
        // This outbox has to be gone before the same file is opened again below, since an open one
        // keeps others out.
        Outbox outbox;
        ASSERT_TRUE(outbox.Open(path, error)) << error;
        auto entries = Entries(0, 3);
        // With a limit of 0 nothing is dropped: all three entries are still there afterwards.
        ASSERT_TRUE(outbox.Append(entries, 0, dropped, error)) << error;
        for (const OutboxEntry& entry : entries)
            ids.push_back(entry.id);
        EXPECT_LT(ids[0], ids[1]);
        EXPECT_EQ(outbox.Depth(), 3u);
        EXPECT_EQ(outbox.LastId(), ids[2]);
        EXPECT_EQ(Payloads(outbox), (std::vector<std::string>{ "p0", "p1", "p2" }));
        EXPECT_EQ(Payloads(outbox, ids[0]), (std::vector<std::string>{ "p1", "p2" }));
        // Acknowledged out of order: the middle one leaves alone.
        ASSERT_TRUE(outbox.Remove({ ids[1] }, error)) << error;
        EXPECT_EQ(outbox.Depth(), 2u);
        // p0, taken at 100.0, still waits, so removing p1 leaves the oldest time as it was.
        EXPECT_DOUBLE_EQ(outbox.OldestTakenUtc(), 100.0);
    }
    Outbox again;
    ASSERT_TRUE(again.Open(path, error)) << error;
    EXPECT_EQ(again.Depth(), 2u);
    EXPECT_EQ(again.LastId(), ids[2]);
    EXPECT_EQ(Payloads(again), (std::vector<std::string>{ "p0", "p2" }));
    auto more = Entries(3, 1);
    ASSERT_TRUE(again.Append(more, 0, dropped, error)) << error;
    EXPECT_GT(more[0].id, ids[2]);  // ids are not used again
    // ids[1] was removed before the restart. Naming it again is no error, so an acknowledgement
    // may be repeated.
    ASSERT_TRUE(again.Remove({ ids[0], ids[2], more[0].id, ids[1] }, error)) << error;
    EXPECT_EQ(again.Depth(), 0u);
    EXPECT_DOUBLE_EQ(again.OldestTakenUtc(), 0.0);
}

TEST(OutboxTest, PastItsLimitTheOldestGo)
{
    qzhost::test::TempDir dir;
    Outbox outbox;
    std::string error;
    ASSERT_TRUE(outbox.Open(dir / "outbox.db", error)) << error;
    std::uint64_t dropped = 0;
    auto first = Entries(0, 4);
    ASSERT_TRUE(outbox.Append(first, 5, dropped, error)) << error;
    EXPECT_EQ(dropped, 0u);
    auto second = Entries(4, 3);
    // Four entries wait and three come, which makes seven against a limit of 5. The two oldest, p0
    // and p1, make room, and the new ones are all kept.
    ASSERT_TRUE(outbox.Append(second, 5, dropped, error)) << error;
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(outbox.Depth(), 5u);
    EXPECT_EQ(Payloads(outbox), (std::vector<std::string>{ "p2", "p3", "p4", "p5", "p6" }));
}

TEST(OutboxTest, OneHostAtATime)
{
    qzhost::test::TempDir dir;
    Outbox first, second;
    std::string error;
    ASSERT_TRUE(first.Open(dir / "outbox.db", error)) << error;
    // first is still open and holds the file, so the second Open has to fail at once with a
    // reason.
    EXPECT_FALSE(second.Open(dir / "outbox.db", error));
    EXPECT_NE(error.find("held by another qzhost"), std::string::npos) << error;
    Outbox nowhere;
    // The directory does not exist and Open does not create it.
    EXPECT_FALSE(nowhere.Open(dir / "no/such/outbox.db", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
