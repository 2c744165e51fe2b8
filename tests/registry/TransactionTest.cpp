// Transactions over several objects, the tree read in one snapshot, and the
// thread's kept connection meeting a file changed beneath it.
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <thread>

#include "StoreFixture.h"

using ::testing::ElementsAre;

namespace {

using TransactionTest = StoreTest;

// What another thread, with a connection of its own, finds at key.
bool SeenElsewhere(const char* key)
{
    // The temporary thread is joined within the same statement, so the write to seen is finished
    // before the return reads it and the flag needs no lock. Capturing it by reference is sound
    // for the same reason.
    bool seen = false;
    std::thread([&] {
        Registry* r = Registry::Create(key, ARegistry::READ_ONLY, nullptr);
        // A null result counts as not seen, whatever the cause. An object that was made is
        // destroyed here, on the thread that created it, before that thread ends.
        seen = r != nullptr;
        if (r) {
            Object::Destruct(r);
        }
    }).join();
    return seen;
}

TEST_F(TransactionTest, WritesOfSeveralObjectsLandTogetherOrNotAtAll)
{
    // The rolled back round must come first. After a commit Stations\A would stay in the store,
    // and the check that another thread does not see it yet would fail in the second round.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        {
            // The inner block decides when the transaction ends: without a Commit, leaving the
            // scope rolls the writes back. The two checks after the block therefore see the final
            // state.
            Registry::Transaction batch(Registry::Transaction::WRITE);
            ASSERT_TRUE(batch.IsActive()) << batch.Error();
            ASSERT_TRUE(Open("Stations\\A")->WriteInt("Interval", 1));
            ASSERT_TRUE(Open("Stations\\A\\Probe")->WriteString("Device", "/dev/ttyUSB0"));
            EXPECT_TRUE(Open("Stations\\A\\Probe", ARegistry::READ_ONLY));  // this thread sees its own writes
            EXPECT_FALSE(SeenElsewhere("Stations\\A"));
            if (commit) {
                EXPECT_TRUE(batch.Commit()) << batch.Error();
            }
        }
        EXPECT_EQ(SeenElsewhere("Stations\\A\\Probe"), commit);
        // Nothing was written to Stations itself. It comes into being as the parent of A, so it
        // has to vanish or stay along with its child.
        EXPECT_EQ(static_cast<bool>(Open("Stations", ARegistry::READ_ONLY)), commit);
    }
}

TEST_F(TransactionTest, AJoinedTransactionLeftUncommittedFailsTheOuterOne)
{
    Registry::Transaction outer(Registry::Transaction::WRITE);
    ASSERT_TRUE(outer.IsActive());
    ASSERT_TRUE(Open("Kept")->WriteInt("n", 1));
    {
        // Begun while outer is active on the same thread, this one joins it. Its end without a
        // Commit cannot undo Half alone, so it dooms the whole: outer.Commit() returns false, and
        // Kept, which outer wrote itself, is lost too.
        Registry::Transaction inner(Registry::Transaction::WRITE);
        ASSERT_TRUE(inner.IsActive());
        ASSERT_TRUE(Open("Half")->WriteInt("n", 2));
    }
    EXPECT_FALSE(outer.Commit());
    EXPECT_FALSE(Open("Kept", ARegistry::READ_ONLY));
    EXPECT_FALSE(Open("Half", ARegistry::READ_ONLY));

    // A joined one that commits leaves the outer one to decide.
    Registry::Transaction second(Registry::Transaction::WRITE);
    {
        Registry::Transaction inner(Registry::Transaction::WRITE);
        ASSERT_TRUE(Open("Whole")->WriteInt("n", 3));
        EXPECT_TRUE(inner.Commit());
    }
    // The inner Commit has returned true, yet nothing is published until second commits. That
    // second decides at all shows that the failed Commit ended outer, although its object is still
    // in scope: a transaction that had merely joined outer could not make Whole visible.
    EXPECT_FALSE(SeenElsewhere("Whole"));
    EXPECT_TRUE(second.Commit());
    EXPECT_TRUE(SeenElsewhere("Whole"));
}

TEST_F(TransactionTest, ReadTreeGivesEveryKeyAndValueInOrder)
{
    // The child b is written before its parent S and before A, so the order expected below cannot
    // come from the order of writing.
    ASSERT_TRUE(Open("S\\b")->WriteString("Device", "x"));
    ASSERT_TRUE(Open("S")->WriteInt("Interval", 10));
    ASSERT_TRUE(Open("S")->WriteBool("add", true));
    ASSERT_TRUE(Open("S\\A\\deep")->WriteInt("z", -1));
    ASSERT_TRUE(Open("Other")->WriteInt("n", 1));

    std::vector<Registry::TreeKey> tree;
    std::string error;
    ASSERT_TRUE(Registry::ReadTree("s", tree, error)) << error;
    std::vector<std::string> paths;
    for (const Registry::TreeKey& k : tree) {
        paths.push_back(k.path);
    }
    // Paths are relative to the key asked for, which is itself the empty path and comes first. A
    // is listed although only A\deep was written, and Other, a sibling of S, is left out. Asking
    // for "s" finds "S".
    EXPECT_THAT(paths, ElementsAre("", "A", "A\\deep", "b"));
    ASSERT_EQ(tree[0].values.size(), 2u);
    EXPECT_EQ(tree[0].values[0].name, "add");
    EXPECT_EQ(tree[0].values[0].type, Registry::TYPE_BOOL);
    EXPECT_EQ(tree[0].values[0].number, 1);
    EXPECT_EQ(tree[0].values[1].name, "Interval");
    EXPECT_EQ(tree[0].values[1].number, 10);
    ASSERT_EQ(tree[2].values.size(), 1u);
    EXPECT_EQ(tree[2].values[0].number, -1);
    ASSERT_EQ(tree[3].values.size(), 1u);
    EXPECT_EQ(tree[3].values[0].type, Registry::TYPE_STRING);
    EXPECT_EQ(tree[3].values[0].text, "x");

    // A key that is not there is no error: the call succeeds and empties the vector, which still
    // holds four entries from the read above.
    EXPECT_TRUE(Registry::ReadTree("Missing", tree, error)) << error;
    EXPECT_TRUE(tree.empty());
}

// A tree of many keys is read in one pass over every value; values written
// key after key in turn must still end up each with its own key.
TEST_F(TransactionTest, ReadTreeOfManyKeysGivesEachKeyItsValues)
{
    constexpr int kKeys = 300;
    // Zero padding makes text order equal to number order, K000 to K299, so that key i can be
    // looked for at index i + 1 below.
    auto keyName = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "K%03d", i);
        return std::string(name);
    };
    {
        Registry::Transaction write(Registry::Transaction::WRITE);
        // The value name is the outer loop, so neighbouring writes go to different keys, and c
        // comes before a, so write order is not name order. Each number tells its key and name: c
        // of K007 is 7 * 10 + 2 = 72.
        for (const char* value : { "c", "a", "b" })
            for (int i = 0; i < kKeys; ++i)
                ASSERT_TRUE(Open(("S\\" + keyName(i)).c_str())->WriteInt(value, i * 10 + (value[0] - 'a')));
        ASSERT_TRUE(write.Commit());
    }
    std::vector<Registry::TreeKey> tree;
    std::string error;
    ASSERT_TRUE(Registry::ReadTree("S", tree, error)) << error;
    // One entry more than the keys written, for S itself, which has no values of its own.
    ASSERT_EQ(tree.size(), static_cast<std::size_t>(kKeys + 1));
    EXPECT_TRUE(tree[0].values.empty());
    for (int i = 0; i < kKeys; ++i) {
        const Registry::TreeKey& key = tree[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(key.path, keyName(i));
        ASSERT_EQ(key.values.size(), 3u) << key.path;
        for (int v = 0; v < 3; ++v) {
            EXPECT_EQ(key.values[v].name, std::string(1, static_cast<char>('a' + v))) << key.path;
            EXPECT_EQ(key.values[v].number, i * 10 + v) << key.path;
        }
    }
}

// Giving the cache back keeps the connection, and a snapshot under way.
TEST_F(TransactionTest, MemoryGivenBackMidSnapshotKeepsItsReading)
{
    ASSERT_TRUE(Open("S")->WriteInt("Interval", 10));
    std::vector<Registry::TreeKey> tree;
    std::string error;
    {
        Registry::Transaction snapshot(Registry::Transaction::READ);
        ASSERT_TRUE(Registry::ReadTree("S", tree, error)) << error;
        Registry::ReleaseThreadMemory();
        EXPECT_TRUE(snapshot.IsActive());
        ASSERT_TRUE(Registry::ReadTree("S", tree, error)) << error;
        ASSERT_EQ(tree.size(), 1u);
        ASSERT_EQ(tree[0].values.size(), 1u);
        EXPECT_EQ(tree[0].values[0].number, 10);
    }
    // Now no transaction is open. The write and read that follow must still work after the
    // release, and the read must give 20 and not the 10 of the ended snapshot.
    Registry::ReleaseThreadMemory();
    ASSERT_TRUE(Open("S")->WriteInt("Interval", 20));
    ASSERT_TRUE(Registry::ReadTree("S", tree, error)) << error;
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].values[0].number, 20);
}

TEST_F(TransactionTest, TheKeptConnectionSeesAFileReplacedOrWrittenOver)
{
    ASSERT_TRUE(Open("Station")->WriteInt("n", 1));
    const std::string store = ReadFileBytes(file);
    // An object still open keeps the old connection alive.
    RegistryPtr held = Open("Station");
    ASSERT_TRUE(held);

    const std::string garbage = folder + "/garbage";
    // The garbage has exactly the size of the store, so a size check alone could not notice the
    // exchange. The rename puts a different file under the path, while held still uses the old
    // one.
    WriteFileBytes(garbage, std::string(store.size(), 'x'));
    ASSERT_EQ(std::rename(garbage.c_str(), file.c_str()), 0);
    EXPECT_FALSE(Open("Station", ARegistry::READ_ONLY));
    EXPECT_TRUE(handler.Heard(Registry::ERROR_FILE));

    // With the saved bytes back, the value must be readable again: one failed open may not spoil
    // the later ones on this thread.
    WriteFileBytes(file, store);
    EXPECT_EQ(Open("Station", ARegistry::READ_ONLY)->ReadInt("n", 0), 1);

    // Written over in place (the size tells it: the time stamp may not have moved).
    handler.reports.clear();
    WriteFileBytes(file, std::string(store.size() + 1, 'y'));
    EXPECT_FALSE(Open("Station", ARegistry::READ_ONLY));
    // The reports were cleared before the file was written over, so this one cannot be left from
    // the first failure.
    EXPECT_TRUE(handler.Heard(Registry::ERROR_FILE));
    std::vector<Registry::TreeKey> tree;
    std::string error;
    // Unlike a missing key, an unreadable store makes ReadTree return false and give a text in
    // error.
    EXPECT_FALSE(Registry::ReadTree("", tree, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
