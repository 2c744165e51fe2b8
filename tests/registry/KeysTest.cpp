// Keys: opening modes, paths, enumeration and deletion.
#include <gmock/gmock.h>

#include "StoreFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using KeysTest = StoreTest;

TEST_F(KeysTest, ReadOnlyGivesNullForAMissingKeyAndCreatesNothing)
{
    EXPECT_FALSE(Open("Missing\\Key", ARegistry::READ_ONLY));
    EXPECT_TRUE(handler.Heard(Registry::ERROR_NOT_FOUND));
    // The root opens read-only although nothing was written, and its empty list shows that the
    // failed open did not leave Missing behind.
    RegistryPtr root = Open("", ARegistry::READ_ONLY);
    ASSERT_TRUE(root);
    EXPECT_THAT(root->EnumKeys(), IsEmpty());
}

TEST_F(KeysTest, ReadWriteCreatesTheKeyWithItsParents)
{
    ASSERT_TRUE(Open("Host\\Drivers\\HMP", ARegistry::READ_WRITE));
    EXPECT_TRUE(handler.reports.empty());

    // Read-only opens do not create keys, so each success below proves that the read-write open
    // made that level.
    RegistryPtr root = Open("", ARegistry::READ_ONLY);
    RegistryPtr host = Open("Host", ARegistry::READ_ONLY);
    RegistryPtr drivers = Open("Host\\Drivers", ARegistry::READ_ONLY);
    ASSERT_TRUE(root && host && drivers);
    EXPECT_THAT(root->EnumKeys(), ElementsAre("Host"));
    EXPECT_THAT(host->EnumKeys(), ElementsAre("Drivers"));
    EXPECT_THAT(drivers->EnumKeys(), ElementsAre("HMP"));
    EXPECT_TRUE(Open("Host\\Drivers\\HMP", ARegistry::READ_ONLY));
}

TEST_F(KeysTest, TheRootIsAKey)
{
    RegistryPtr root = Open("", ARegistry::READ_ONLY);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->GetKey(), "");
    ASSERT_TRUE(root->WriteBool("Add Barometer", true));
    // A path of nothing but a separator has no elements left and so names the root, where the
    // value was just written.
    EXPECT_TRUE(Open("\\", ARegistry::READ_ONLY)->ReadBool("Add Barometer", false));
}

// One pair of spellings: the key is created through written and looked up through opened.
struct PathCase {
    const char* label;
    const char* written;
    const char* opened;
};

// GoogleTest prints a parameter with this operator in its messages; without it the struct would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const PathCase& c)
{
    return os << c.label;
}

// Turns the label into the test's name suffix. GoogleTest wants these unique within a suite and
// made of letters, digits and underscores. Any case type with a label member fits.
template <typename Case>
std::string Label(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.label;
}

class SameKey : public StoreTest, public ::testing::WithParamInterface<PathCase> {};

// Paths differing only in empty elements or ASCII case name one key, which
// keeps the case it was created with.
TEST_P(SameKey, OpensTheKeyFirstWritten)
{
    RegistryPtr w = Open(GetParam().written);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->WriteInt("mark", 7));
    // Read-only, so a spelling taken for a different key gives null here instead of quietly
    // creating a second key.
    RegistryPtr r = Open(GetParam().opened, ARegistry::READ_ONLY);
    ASSERT_TRUE(r) << (handler.reports.empty() ? "" : handler.reports[0].text);
    EXPECT_EQ(r->ReadInt("mark", 0), 7);
    // Both objects report the stored path, not the spelling each was opened with.
    EXPECT_STREQ(r->GetKey(), w->GetKey());
}

// In DoubledSeparator the C++ literal stands for two separators with an empty element between
// them, which is dropped. In DotsAndCase the two dots are an element of their own, so only the
// case of x and y differs.
INSTANTIATE_TEST_SUITE_P(Paths, SameKey,
                         ::testing::Values(PathCase{"TrailingSeparator", "A\\B", "A\\B\\"},
                                           PathCase{"LeadingSeparator", "A\\B", "\\A\\B"},
                                           PathCase{"DoubledSeparator", "A\\B", "A\\\\B"},
                                           PathCase{"OtherCase", "Station\\Baro", "STATION\\baro"},
                                           PathCase{"DotsAndCase", "x\\..\\y", "X\\..\\Y"}),
                         Label<PathCase>);

TEST_F(KeysTest, GetKeyGivesTheStoredPath)
{
    ASSERT_TRUE(Open("Station\\Barometer Connections"));
    // The first two elements match existing keys and come back in their stored case. COM1 is new
    // and keeps the case given here, while the outer separators vanish.
    RegistryPtr r = Open("\\station\\BAROMETER CONNECTIONS\\COM1\\");
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->GetKey(), "Station\\Barometer Connections\\COM1");
}

TEST_F(KeysTest, DotsAreNamesNotNavigation)
{
    // This makes three nested keys: A, then one named with two dots, then B. If the dots meant the
    // parent, B would sit beside A, which the last check rules out.
    ASSERT_TRUE(Open("A\\..\\B"));
    RegistryPtr a = Open("A", ARegistry::READ_ONLY);
    ASSERT_TRUE(a);
    EXPECT_THAT(a->EnumKeys(), ElementsAre(".."));
    EXPECT_FALSE(Open("B", ARegistry::READ_ONLY));
}

TEST_F(KeysTest, EnumerationIsSortedWithoutCaseAndKeepsTheCase)
{
    RegistryPtr top = Open("Top");
    ASSERT_TRUE(top);
    // ALPHA opens the existing Alpha and must add no second entry, and Deep lies one level too low
    // to be listed. The keys and values are made in an order other than the sorted one, so
    // creation order would fail.
    for (const char* k : {"Top\\beta", "Top\\Alpha", "Top\\gamma", "Top\\Alpha\\Deep", "Top\\ALPHA"}) {
        ASSERT_TRUE(Open(k));
    }
    for (const char* v : {"zeta", "Eta", "theta"}) {
        ASSERT_TRUE(top->WriteInt(v, 1));
    }
    EXPECT_THAT(top->EnumKeys(), ElementsAre("Alpha", "beta", "gamma"));
    EXPECT_THAT(top->EnumValues(), ElementsAre("Eta", "theta", "zeta"));
}

TEST_F(KeysTest, DeleteKeyRemovesEverythingBelowIt)
{
    {
        // The inner block lets go of these objects before the deletion;
        // AKeyDeletedElsewhereReadsDefaultsAndRefusesWrites covers objects that are still held.
        RegistryPtr deep = Open("Top\\Sub\\Deep");
        ASSERT_TRUE(deep);
        ASSERT_TRUE(deep->WriteString("s", "x"));
        ASSERT_TRUE(Open("Top\\Sub")->WriteInt("n", 1));
        ASSERT_TRUE(Open("Top\\Other")->WriteInt("n", 2));
    }
    RegistryPtr top = Open("Top");
    ASSERT_TRUE(top);
    // The name is looked up below Top and without regard to case, so sub removes Sub together with
    // Deep.
    EXPECT_TRUE(top->DeleteKey("sub"));
    EXPECT_THAT(top->EnumKeys(), ElementsAre("Other"));
    EXPECT_FALSE(Open("Top\\Sub", ARegistry::READ_ONLY));
    EXPECT_FALSE(Open("Top\\Sub\\Deep", ARegistry::READ_ONLY));
    EXPECT_EQ(Open("Top\\Other")->ReadInt("n", 0), 2);

    // Recreated, the key starts empty: nothing below it survived.
    RegistryPtr again = Open("Top\\Sub\\Deep");
    ASSERT_TRUE(again);
    EXPECT_THAT(again->EnumValues(), IsEmpty());
    EXPECT_THAT(Open("Top\\Sub")->EnumValues(), IsEmpty());
}

TEST_F(KeysTest, DeleteKeyRemovesATreeOfAnyDepth)
{
    // Deeper than SQLite lets triggers or cascades recurse.
    constexpr int kDepth = 1500;
    std::string path = "Top";
    for (int i = 0; i < kDepth; ++i) {
        path += "\\k";
    }
    RegistryPtr deepest = Open(path.c_str());
    ASSERT_TRUE(deepest);
    ASSERT_TRUE(deepest->WriteInt("n", 1));
    RegistryPtr top = Open("Top");
    ASSERT_TRUE(top);
    // One call on the topmost k has to take the 1499 keys below it as well.
    EXPECT_TRUE(top->DeleteKey("k")) << (handler.reports.empty() ? "" : handler.reports[0].text);
    EXPECT_THAT(top->EnumKeys(), IsEmpty());
    // This object was opened before the deletion and is still held. The default 0 instead of the
    // stored 1 shows that the lowest level went too.
    EXPECT_EQ(deepest->ReadInt("n", 0), 0);
}

TEST_F(KeysTest, DeleteKeyTakesARelativePath)
{
    ASSERT_TRUE(Open("A\\B\\C"));
    RegistryPtr a = Open("A");
    ASSERT_TRUE(a);
    // Only the last element of the path is deleted. B is merely passed on the way and has to
    // remain.
    EXPECT_TRUE(a->DeleteKey("B\\C"));
    EXPECT_TRUE(Open("A\\B", ARegistry::READ_ONLY));
    EXPECT_FALSE(Open("A\\B\\C", ARegistry::READ_ONLY));
}

// A subkey that DeleteKey must refuse, with the error code it has to report.
struct BadDeleteCase {
    const char* label;
    const char* subkey;
    int code;
};

std::ostream& operator<<(std::ostream& os, const BadDeleteCase& c)
{
    return os << c.label;
}

class BadDeleteKey : public StoreTest, public ::testing::WithParamInterface<BadDeleteCase> {};

TEST_P(BadDeleteKey, FailsReportsAndKeepsTheTree)
{
    // A\B gives the refused call something to lose. It is also the path that MissingBelow walks
    // through before failing at C.
    ASSERT_TRUE(Open("A\\B"));
    RegistryPtr a = Open("A");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->DeleteKey(GetParam().subkey));
    EXPECT_TRUE(handler.Heard(GetParam().code));
    EXPECT_TRUE(Open("A\\B", ARegistry::READ_ONLY));
    EXPECT_THAT(a->EnumKeys(), ElementsAre("B"));
}

// A lone separator leaves no element, so it counts as an empty subkey and is a bad argument, not a
// way to delete the opened key itself. A well-formed name that does not exist gives
// ERROR_NOT_FOUND instead.
INSTANTIATE_TEST_SUITE_P(Subkeys, BadDeleteKey,
                         ::testing::Values(BadDeleteCase{"Null", nullptr, Registry::ERROR_ARGUMENT},
                                           BadDeleteCase{"Empty", "", Registry::ERROR_ARGUMENT},
                                           BadDeleteCase{"OnlySeparator", "\\", Registry::ERROR_ARGUMENT},
                                           BadDeleteCase{"Missing", "C", Registry::ERROR_NOT_FOUND},
                                           BadDeleteCase{"MissingBelow", "B\\C", Registry::ERROR_NOT_FOUND}),
                         Label<BadDeleteCase>);

TEST_F(KeysTest, AKeyDeletedElsewhereReadsDefaultsAndRefusesWrites)
{
    RegistryPtr held = Open("Station");
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->WriteString("Name of Connection", "COM1"));
    // The deletion goes through another object, so held gets no direct word of it and has to
    // notice by itself.
    ASSERT_TRUE(Open("")->DeleteKey("Station"));

    EXPECT_STREQ(held->ReadString("Name of Connection", "none"), "none");
    EXPECT_THAT(held->EnumValues(), IsEmpty());
    // Reads fall back quietly, but a write must fail and report. Creating the key again here would
    // undo a deletion made by someone else.
    EXPECT_FALSE(held->WriteString("Name of Connection", "COM2"));
    EXPECT_TRUE(handler.Heard(Registry::ERROR_NOT_FOUND));

    // A key of the same path created later is a new key: the old object
    // still cannot reach it.
    RegistryPtr fresh = Open("Station");
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->WriteInt("n", 1));
    // An object is tied to the key it opened, not to the path. Were it the path, this write would
    // replace the 1 in fresh and the read through held below would find a value.
    EXPECT_FALSE(held->WriteInt("n", 2));
    EXPECT_EQ(fresh->ReadInt("n", 0), 1);
    EXPECT_EQ(held->ReadInt("n", 0), 0);
}

TEST_F(KeysTest, NullKeyIsRefused)
{
    // Null is refused, unlike the empty path, which names the root.
    EXPECT_FALSE(Open(nullptr));
    EXPECT_TRUE(handler.Heard(Registry::ERROR_ARGUMENT));
}

TEST_F(KeysTest, ObjectsAreNamedRegistry)
{
    RegistryPtr r = Open("A");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->IsValid());
    EXPECT_STREQ(r->GetName(), "Registry");
    EXPECT_TRUE(r->IsInheritedFrom("Object"));
}

}  // namespace
