// The entry and the factory, against a mocked host: the calls and their
// order are what hosts rely on.
#include <gmock/gmock.h>

#include "ModuleFixture.h"

using ::testing::InSequence;
using ::testing::Return;
using ::testing::_;

namespace {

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
    const int windowsBefore = GetWindowCount();
    QZWeatherHMP* a = factory->CreateDecoder(nullptr, nullptr);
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

}  // namespace
