// The entry and the factory, against a mocked host: the calls and their
// order are what hosts rely on.
#include <gmock/gmock.h>

#include "ModuleFixture.h"
#include "eventlog/EvLogger.h"

using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::_;

namespace {

// Checks how the module entry and the factory deal with a host. The entry fetches the interface
// manager from the host, registers the factory with it and leaves the host in the factory; the
// factory's own release takes the registration back. Each test states the calls it expects on the
// mocks first and then calls the module. The last two go on to the drivers the factory creates and
// count their windows, loggers and releases.
class MockHost : public QZUnknown {
public:
    MOCK_METHOD(QZUnknown*, GetInterface, (int id), (override));
    MOCK_METHOD(int, Release, (), (override));
};

class MockInterMan : public QZInterMan {
public:
    MOCK_METHOD(QZUnknown*, GetInterface, (int id), (override));
    MOCK_METHOD(int, Release, (), (override));
    MOCK_METHOD(int, Register, (int id, QZUnknown* object), (override));
    MOCK_METHOD(int, Unregister, (int id, QZUnknown* object), (override));
};

class MockLogOutput : public QZLogOutput {
public:
    MOCK_METHOD(QZUnknown*, GetInterface, (int id), (override));
    MOCK_METHOD(int, Release, (), (override));
    MOCK_METHOD(int, GetLevel, (), (override));
    MOCK_METHOD(void, Message, (const char* text), (override));
    MOCK_METHOD(void, Warning, (const char* text), (override));
    MOCK_METHOD(void, Error, (int code, const char* text), (override));
};

// theFactory is global while the hosts are locals of the tests, so its host is saved and put back.
// Otherwise it would still point at a destroyed mock when the next test starts.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = theFactory.GetHost(); }
    void TearDown() override { theFactory.SetHost(m_previous); }
    QZUnknown* m_previous = nullptr;
};

TEST_F(PluginTest, LoadAppRegistersTheFactoryThenReleasesTheManagerTwice)
{
    MockHost host;
    MockInterMan manager;
    {
        // Registration has to come before both releases, because the manager must still be held
        // while it is used.
        InSequence order;
        EXPECT_CALL(host, GetInterface(INTERMAN_ID)).WillOnce(Return(&manager));
        EXPECT_CALL(manager, Register(WEATHER_HMP_FACTORY_ID, &theFactory));
        EXPECT_CALL(manager, Release()).Times(2);
    }
    EXPECT_EQ(LoadApp(&host), 0);
    EXPECT_EQ(theFactory.GetHost(), &host);
}

TEST_F(PluginTest, LoadAppWithoutManagerChangesNothing)
{
    // Cleared first, so that the null check at the end can only hold if the failed LoadApp stored
    // no host.
    theFactory.SetHost(nullptr);
    MockHost host;
    EXPECT_CALL(host, GetInterface(INTERMAN_ID)).WillOnce(Return(nullptr));
    EXPECT_CALL(host, Release()).Times(0);
    EXPECT_EQ(LoadApp(&host), -1);
    EXPECT_EQ(theFactory.GetHost(), nullptr);
}

TEST_F(PluginTest, SecondLoadAppReplacesTheHost)
{
    MockHost first, second;
    MockInterMan manager;
    EXPECT_CALL(first, GetInterface(INTERMAN_ID)).WillOnce(Return(&manager));
    EXPECT_CALL(second, GetInterface(INTERMAN_ID)).WillOnce(Return(&manager));
    EXPECT_CALL(manager, Register(WEATHER_HMP_FACTORY_ID, &theFactory)).Times(2);
    EXPECT_CALL(manager, Release()).Times(4);
    EXPECT_EQ(LoadApp(&first), 0);
    EXPECT_EQ(LoadApp(&second), 0);
    EXPECT_EQ(theFactory.GetHost(), &second);
}

TEST_F(PluginTest, FactoryReleaseUnregistersAndReleasesTheManagerOnce)
{
    MockHost host;
    MockInterMan manager;
    // The host is set directly, without LoadApp, so the one release below belongs to the factory's
    // Release alone.
    theFactory.SetHost(&host);
    {
        InSequence order;
        EXPECT_CALL(host, GetInterface(INTERMAN_ID)).WillOnce(Return(&manager));
        EXPECT_CALL(manager, Unregister(WEATHER_HMP_FACTORY_ID, &theFactory));
        EXPECT_CALL(manager, Release()).Times(1);
    }
    EXPECT_EQ(theFactory.Release(), 0);
}

TEST_F(PluginTest, FactoryReleaseWithoutManagerReturnsMinusOne)
{
    MockHost host;
    theFactory.SetHost(&host);
    EXPECT_CALL(host, GetInterface(INTERMAN_ID)).WillOnce(Return(nullptr));
    EXPECT_EQ(theFactory.Release(), -1);
}

TEST_F(PluginTest, FactoryOffersNoInterfaceAndNamesItself)
{
    for (int id : { 0, 100, 102, 775, 1018, -1 })
        EXPECT_EQ(theFactory.GetInterface(id), nullptr) << id;
    EXPECT_STREQ(theFactory.GetName(), "Weather Station Vaisala HMP243");
}

TEST_F(PluginTest, BothCreateFormsMakeIndependentDriversWithWindowAndChannel)
{
    fakehost::Host host;
    ASSERT_EQ(LoadApp(&host), 0);
    QZDecoderFactory* factory = &theFactory;
    // A baseline, as other windows may already exist: two drivers add 2 * 4 = 8, and releasing
    // both must lead back to this count.
    const int windowsBefore = GetWindowCount();
    QZWeatherHMP* a = factory->CreateDecoder(nullptr, nullptr);
    // The values 1 and 7 are no usable addresses, so creating a driver must not dereference these
    // pointers.
    QZWeatherHMP* b = factory->CreateDecoder(reinterpret_cast<void*>(1), nullptr, reinterpret_cast<void*>(7));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Each driver: its hidden dialog with two buttons, and its channel window.
    EXPECT_EQ(GetWindowCount(), windowsBefore + 2 * 4);
    auto* da = static_cast<CWeatherHMP*>(a);
    auto* db = static_cast<CWeatherHMP*>(b);
    EXPECT_TRUE(IsWindow(da->m_hWnd));
    EXPECT_FALSE(IsWindowVisible(da->m_hWnd));
    EXPECT_NE(CWeatherHMPProbe::Barometer(*da), CWeatherHMPProbe::Barometer(*db));
    EXPECT_STREQ(a->GetName(), factory->GetName());
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(GetWindowCount(), windowsBefore);
}

// Both forms of CreateDecoder make a driver that asks the host for its log
// output once and shares the one logger; only the last driver to go hands
// either back, and LogCallback picks the output's operation by kind.
TEST_F(PluginTest, DriversShareLoggerAndLogOutputAndTheLastGivesThemBack)
{
    MockHost host;
    MockInterMan manager;
    MockLogOutput output;
    EXPECT_CALL(host, GetInterface(INTERMAN_ID)).WillOnce(Return(&manager));
    EXPECT_CALL(manager, Register(WEATHER_HMP_FACTORY_ID, &theFactory));
    EXPECT_CALL(manager, Release()).Times(2);
    // One call for each driver. The id keeps this expectation apart from the manager's, so the two
    // kinds of request are counted separately.
    EXPECT_CALL(host, GetInterface(LOG_OUTPUT_ID)).Times(2).WillRepeatedly(Return(&output));
    EXPECT_CALL(host, Release()).Times(0);
    ASSERT_EQ(LoadApp(&host), 0);

    const int loggers = CEvLogger::Count();
    QZWeatherHMP* a = theFactory.CreateDecoder(nullptr, nullptr);
    QZWeatherHMP* b = theFactory.CreateDecoder(nullptr, nullptr, nullptr);
    EXPECT_EQ(CEvLogger::Count(), loggers + 1);
    ::testing::Mock::VerifyAndClearExpectations(&host);

    {
        InSequence order;
        // Kind 255 arrives as Error with code 0. The text must pass through unformatted, since
        // there is no argument for its %s.
        EXPECT_CALL(output, Error(0, StrEq("failure %s")));
        EXPECT_CALL(output, Warning(StrEq("warning")));
        EXPECT_CALL(output, Message(StrEq("success")));
        EXPECT_CALL(output, Message(StrEq("other kind")));
    }
    EXPECT_EQ(LogCallback("failure %s", 255), 1);
    EXPECT_EQ(LogCallback("warning", 65280), 1);
    EXPECT_EQ(LogCallback("success", 0), 1);
    // 0xFFFF is 255 and 65280 combined, yet it goes to Message: the kind is matched as a whole
    // value, not by its bits.
    EXPECT_EQ(LogCallback("other kind", 0xFFFF), 1);
    ::testing::Mock::VerifyAndClearExpectations(&output);

    // Handing the output back while b still lives would fail here. The verification below clears
    // this expectation to make room for the opposite one.
    EXPECT_CALL(output, Release()).Times(0);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(CEvLogger::Count(), loggers + 1);
    ::testing::Mock::VerifyAndClearExpectations(&output);
    EXPECT_CALL(output, Release()).WillOnce(Return(0));
    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(CEvLogger::Count(), loggers);
    // With the output given back the callback returns 0 instead of the 1 seen above.
    EXPECT_EQ(LogCallback("after the last driver", 0), 0);
}

}  // namespace
