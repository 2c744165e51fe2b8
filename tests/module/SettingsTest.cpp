// The driver's barometer settings in the settings store.
#include "ModuleFixture.h"
#include "kernel/Registry.h"

using moduletest::Station;

namespace {

// Writes a value from outside the driver.
void Put(const char* key, const char* name, const char* value)
{
    // What Create returns belongs to the caller, so each helper here gives it back with
    // Object::Destruct. A failed ASSERT leaves only the helper, and the test goes on without the
    // value written.
    Registry* r = Registry::Create(key, ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(r, nullptr);
    r->WriteString(name, value);
    Object::Destruct(r);
}

// A key a test reads as missing must not be one an earlier run left.
void Clear(const char* parent, const char* subkey)
{
    Registry* r = Registry::Create(parent, ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(r, nullptr);
    r->DeleteKey(subkey);
    Object::Destruct(r);
}

void PutBool(const char* key, const char* name, bool value)
{
    Registry* r = Registry::Create(key, ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(r, nullptr);
    r->WriteBool(name, value);
    Object::Destruct(r);
}

std::string Get(const char* key, const char* name)
{
    Registry* r = Registry::Create(key, ARegistry::READ_WRITE, nullptr);
    // Two different markers tell a missing value from a key that could not be opened. ASSERT_NE
    // cannot be used here, since it needs a function that returns void. The text is held in a
    // string of its own before the key is destroyed.
    std::string value = r ? r->ReadString(name, "<missing>") : "<no key>";
    Object::Destruct(r);
    return value;
}

TEST(SettingsTest, NewDriverReadsDefaults)
{
    Station s;
    EXPECT_TRUE(s.station->GetRegistryKey().IsEmpty());
    s.station->SetRegistryKey("Settings\\Fresh");
    EXPECT_EQ(s.station->GetRegistryKey(), "Settings\\Fresh");
    EXPECT_FALSE(s.station->GetAddBarometer());
    EXPECT_TRUE(s.station->GetConnectionName().IsEmpty());
}

TEST(SettingsTest, ConnectionNameIsReadOnlyWhileEmpty)
{
    Put("Settings\\A", "Name of Connection", "PTB one");
    Put("Settings\\B", "Name of Connection", "PTB two");
    Station s;
    s.station->LoadSettings("Settings\\A");
    EXPECT_EQ(s.station->GetConnectionName(), "PTB one");
    s.station->LoadSettings("Settings\\B");
    // The second key holds "PTB two", but the driver already has a name, so loading leaves it
    // alone.
    EXPECT_EQ(s.station->GetConnectionName(), "PTB one");

    Clear("Settings", "Empty");
    Station t;
    t.station->LoadSettings("Settings\\Empty");
    EXPECT_TRUE(t.station->GetConnectionName().IsEmpty());
    Put("Settings\\Empty", "Name of Connection", "late");
    // No second LoadSettings is needed: while the name is empty, the getter itself looks in the
    // store and finds what was written after loading.
    EXPECT_EQ(t.station->GetConnectionName(), "late");
}

TEST(SettingsTest, SettersStoreUnderTheKey)
{
    Station s;
    s.station->SetRegistryKey("Settings\\C");
    s.station->SetConnectionName("Roof PTB");
    s.station->SetAddBarometer(true);
    EXPECT_EQ(Get("Settings\\C", "Name of Connection"), "Roof PTB");
    EXPECT_TRUE(s.station->GetAddBarometer());
    // The flag behaves differently from the name. A value written from outside after the setter
    // shows at once in the getter, so the driver does not hold on to what it was given.
    PutBool("Settings\\C", "Add Barometer", false);
    EXPECT_FALSE(s.station->GetAddBarometer());
}

TEST(SettingsTest, LoadSettingsRestartsTheChannelOnlyWhenAdded)
{
    PutBool("Settings\\D", "Add Barometer", true);
    Put("Settings\\D", "Name of Connection", "Missing PTB");
    Station s;
    // Counted after the station is made, so that only entries from LoadSettings make the
    // difference.
    const size_t logged = s.host.logOutput.Entries().size();
    s.station->LoadSettings("Settings\\D");
    // The named connection does not exist: the restart is tried and fails.
    EXPECT_EQ(s.host.logOutput.Entries().size(), logged + 1);

    // No test here writes under "Settings\\E", so the flag reads as its default, false. No restart
    // is tried and nothing is logged.
    Station t;
    const size_t before = t.host.logOutput.Entries().size();
    t.station->LoadSettings("Settings\\E");
    EXPECT_EQ(t.host.logOutput.Entries().size(), before);
}

}  // namespace
