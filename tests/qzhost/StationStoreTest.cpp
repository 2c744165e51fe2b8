// The stations in the store, in-process: a whole station written in one
// transaction, edits that fail leaving nothing, and devices two stations
// would share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qzhost/SettingsKey.h"
#include "qzhost/StationStore.h"

namespace qzhost {

namespace {

// The store's path is set through a static call and so holds for the whole process. Each test
// points it at a database in a new folder, and the store functions are then called directly, with
// no program started.
class StationStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/qz-station-store-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        Registry::SetDatabasePath(m_folder + "/settings.db");
    }
    void TearDown() override
    {
        // The path is cleared before the folder goes, so the registry no longer names a database
        // inside a deleted folder.
        Registry::SetDatabasePath("");
        std::filesystem::remove_all(m_folder);
    }
    static StationAddOptions Options(const std::string& probe, const std::string& barometer = {})
    {
        StationAddOptions options;
        options.probe = probe;
        options.barometer = barometer;
        return options;
    }
    // A failed read is recorded but does not stop the test, so the first message in the output is
    // the one to follow.
    static StationConfig Read(const std::string& name)
    {
        StationConfig config;
        std::string error;
        EXPECT_TRUE(ReadStation(name, config, error)) << error;
        return config;
    }

    std::string m_folder;
};

TEST_F(StationStoreTest, AWholeStationReplacesWhatWasKeptUnderItsName)
{
    StationAddOptions first = Options("sim:hmp243", "sim:ptb220");
    first.marker = "NRTH";
    first.interval = 5;
    std::string error;
    ASSERT_TRUE(AddStation("North", first, error)) << error;
    // The lookup uses another spelling on purpose: case does not matter for finding a station, and
    // the name comes back as it was first written.
    const StationConfig before = Read("north");
    EXPECT_EQ(before.name, "North");
    EXPECT_EQ(before.marker, "NRTH");
    EXPECT_EQ(before.barometerDevice, "sim:ptb220");

    // The new options leave out marker, interval and barometer. Nothing of the old station may
    // show through, so each is back at its default.
    ASSERT_TRUE(WriteStationConfig("NORTH", Options("sim:hmp243"), error)) << error;
    const StationConfig after = Read("North");
    EXPECT_EQ(after.marker, "");
    EXPECT_EQ(after.interval, DEFAULT_INTERVAL_SECONDS);
    EXPECT_FALSE(after.addBarometer);
    EXPECT_EQ(after.barometerDevice, "");
    EXPECT_NE(after.fingerprint, before.fingerprint);
    // Opening for reading does not create a key, so a false result means the old barometer's
    // subkey is gone from the store.
    EXPECT_FALSE(SettingsKey("Stations\\North\\Barometer Connections", ARegistry::READ_ONLY));
}

TEST_F(StationStoreTest, AnEditThatFailsLeavesTheStoreAsItWas)
{
    std::string error;
    ASSERT_TRUE(AddStation("North", Options("sim:hmp243"), error)) << error;
    const Fingerprint fingerprint = Read("North").fingerprint;
    // The callback changes an existing value and creates a new station before it reports failure.
    // Both writes must be undone, and its reason must reach the caller through error.
    EXPECT_FALSE(EditStore(
        [](std::string& why) {
            SettingsKey key("Stations\\North", ARegistry::READ_WRITE);
            key->WriteInt(VALUE_INTERVAL, 1);
            SettingsKey("Stations\\South\\Probe", ARegistry::READ_WRITE)->WriteString(VALUE_DEVICE, "sim:hmp243");
            why = "refused";
            return false;
        },
        error));
    EXPECT_EQ(error, "refused");
    // The fingerprint stands for the station's configuration, so an equal one shows that the
    // interval of 1 did not stay.
    EXPECT_EQ(Read("North").fingerprint, fingerprint);
    EXPECT_FALSE(SettingsKey("Stations\\South", ARegistry::READ_ONLY));
}

TEST_F(StationStoreTest, ADeviceIsOneStationsUnderAnyOfItsNames)
{
    const std::string device = m_folder + "/ttyFake";
    const std::string link = m_folder + "/by-id-link";
    std::filesystem::create_directory(device);  // any path that resolves
    std::filesystem::create_directory_symlink(device, link);
    std::string error;
    ASSERT_TRUE(AddStation("North", Options(device), error)) << error;
    // Simulated instruments are separate for every station.
    ASSERT_TRUE(AddStation("Sim1", Options("sim:hmp243", "sim:ptb220"), error)) << error;
    ASSERT_TRUE(AddStation("Sim2", Options("sim:hmp243", "sim:ptb220"), error)) << error;

    // North holds the device as its probe under the real path, while South asks for it as a
    // barometer through the link. Neither the other role nor the other name may hide the clash.
    EXPECT_FALSE(AddStation("South", Options("sim:hmp243", link), error));
    EXPECT_NE(error.find("used by station \"North\""), std::string::npos) << error;
    // Here the clash is within one station, whose probe and barometer are the same device.
    EXPECT_FALSE(AddStation("West", Options(link, link), error));
    EXPECT_NE(error.find("cannot share"), std::string::npos) << error;
    // A station may keep its own device when it is written again.
    EXPECT_TRUE(WriteStationConfig("North", Options(link), error)) << error;

    std::vector<StationConfig> kept;
    ASSERT_TRUE(ReadStations(kept, error)) << error;
    // The front entry has to be North, the one station with a real device. A copy of a simulated
    // station would share nothing.
    StationConfig other = kept.front();
    other.name = "Copy";
    std::vector<const StationConfig*> stations;
    for (const StationConfig& config : kept)
        stations.push_back(&config);
    // The copy goes last, so it is reported as the station at fault and the earlier one as the
    // holder.
    stations.push_back(&other);
    const std::vector<SharedDevice> shared = FindSharedDevices(stations);
    // Sim1 and Sim2 name the same simulated instruments and are in the list too, yet only the
    // copied device may be reported.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].station, "Copy");
    EXPECT_EQ(shared[0].holder, kept.front().name);
}

}  // namespace

}  // namespace qzhost
