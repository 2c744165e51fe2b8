// The station driver's life and its operations other than the protocol.
#include <atomic>
#include <chrono>
#include <thread>

#include "ModuleFixture.h"
#include "streams/ByteClientPost.h"
#include "streams/ByteServerSend.h"
#include "eventlog/EvLogger.h"

using moduletest::Station;

namespace {

TEST(DriverTest, NewDriverAnswersItsDefaults)
{
    Station s;
    QZWeatherHMP* d = s.station;
    EXPECT_EQ(d->GetDecoderType(), 1018);
    EXPECT_STREQ(d->GetName(), "Weather Station Vaisala HMP243");
    EXPECT_FALSE(d->IsEnabled());
    EXPECT_TRUE(d->Supports(42));
    EXPECT_EQ(s.driver().GetInterval(), 10);
    // The driver has no reading yet, and samples sent before the first one carry this value.
    EXPECT_EQ(CWeatherHMPProbe::Pressure(s.driver()), INVALID_VALUE);
    EXPECT_TRUE(d->GetRegistryKey().IsEmpty());
    EXPECT_TRUE(d->GetConnectionInfo().IsEmpty());
    EXPECT_NE(s.driver().GetLogger(), nullptr);
}

TEST(DriverTest, EnableIgnoresItsValueAndDisableClears)
{
    Station s;
    // 0 enables just as 1 and -5 do, so a caller cannot switch the driver off through Enable.
    // Disable is run in each round so that the next Enable starts from false.
    for (long value : { 0L, 1L, -5L }) {
        EXPECT_TRUE(s.station->Enable(value));
        EXPECT_TRUE(s.station->IsEnabled());
        EXPECT_TRUE(s.station->Disable());
        EXPECT_FALSE(s.station->IsEnabled());
    }
}

TEST(DriverTest, SecondAttachMakesNoWindowButTakesTheHost)
{
    Station s;
    fakehost::Host other;
    const HWND first = s.driver().m_hWnd;
    // Counted once the station has its windows, so a second window made by Attach would show as
    // one more.
    const int windows = GetWindowCount();
    EXPECT_FALSE(s.station->Attach(&other));
    EXPECT_EQ(s.driver().m_hWnd, first);
    EXPECT_EQ(GetWindowCount(), windows);
}

TEST(DriverTest, StopWhileUnboundTouchesNothing)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    const int timers = GetTimerCount();
    s.station->Stop();
    s.station->Stop();
    // Neither Stop may remove a timer, since the driver set none; one belonging to somebody else
    // would be missing from the count.
    EXPECT_EQ(GetTimerCount(), timers);
    EXPECT_EQ(CWeatherHMPProbe::Server(s.driver()), nullptr);
}

TEST(DriverTest, StartStopStartReusesTheAdaptersAndKeepsLastPoll)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    ByteClientPost* client = CWeatherHMPProbe::Client(s.driver());
    ByteServerSend* sender = CWeatherHMPProbe::Sender(s.driver());
    // Being bound means that the server's client is the driver's own adapter, and the same
    // comparison is used in the tests below.
    EXPECT_EQ(probe.server->GetClient(), static_cast<Client*>(client));
    EXPECT_NE(CWeatherHMPProbe::Timer(s.driver()), 0u);
    EXPECT_EQ(s.station->GetConnectionInfo(), "probe test connection");

    CWeatherHMPProbe::LastPoll(s.driver()) = 77.0;
    // Moves the write index off 0, so that the zeros after the second start show a real reset.
    s.Feed("xyz");
    s.station->Stop();
    EXPECT_EQ(CWeatherHMPProbe::Timer(s.driver()), 0u);
    // Stop takes the client off the server but keeps the object, which the next Start then
    // connects again.
    EXPECT_FALSE(probe.server->IsConnected());

    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    // The same addresses as before: both adapters are kept through a stop and used again while the
    // command client is the same.
    EXPECT_EQ(CWeatherHMPProbe::Client(s.driver()), client);
    EXPECT_EQ(CWeatherHMPProbe::Sender(s.driver()), sender);
    EXPECT_EQ(CWeatherHMPProbe::Read(s.driver()), 0);
    EXPECT_EQ(CWeatherHMPProbe::Write(s.driver()), 0);
    EXPECT_EQ(CWeatherHMPProbe::LastPoll(s.driver()), 77.0);
}

TEST(DriverTest, StartWhileBoundKeepsItsOwnClient)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    ByteClientPost* client = CWeatherHMPProbe::Client(s.driver());
    // The server's previous client is now the driver's own. Start ends a previous client that is
    // foreign, and doing so here would destroy the adapter it is about to connect.
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    EXPECT_EQ(CWeatherHMPProbe::Client(s.driver()), client);
    EXPECT_TRUE(client->IsValid());
    EXPECT_EQ(probe.server->GetClient(), static_cast<Client*>(client));
}

TEST(DriverTest, StartEndsAForeignPreviousClient)
{
    // Tells when the driver has ended it.
    class ForeignClient : public Sink_Byte_Client {
    public:
        // The flag lives in the test and is held by reference, because the object itself is gone
        // by the time it is read.
        ForeignClient(Byte_Sink* sink, bool& ended) : Sink_Byte_Client(sink), m_ended(ended) {}
        ~ForeignClient() override { m_ended = true; }

    private:
        bool& m_ended;
    };
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    fakehost::CommandRecorder unused;
    bool ended = false;
    // The test keeps no pointer to this client and does not delete it; ending it is left to the
    // driver's Start.
    probe.server->Connect(new ForeignClient(&unused, ended));
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    EXPECT_EQ(probe.server->GetClient(), static_cast<Client*>(CWeatherHMPProbe::Client(s.driver())));
    EXPECT_TRUE(ended);
}

TEST(DriverTest, StartOnAnotherServerLeavesNothingOnTheFirst)
{
    fakehost::ProbeConnection first, second;  // outlive the driver bound to them
    Station s;
    ASSERT_TRUE(s.station->Start(first.server, first.commandClient, &first.descriptor, 0));
    // No Stop comes before this, so Start itself has to leave the first server. Otherwise both
    // would feed one driver.
    ASSERT_TRUE(s.station->Start(second.server, second.commandClient, &second.descriptor, 0));
    EXPECT_FALSE(first.server->IsConnected());
    EXPECT_EQ(second.server->GetClient(), static_cast<Client*>(CWeatherHMPProbe::Client(s.driver())));
}

TEST(DriverTest, StartWithAnotherCommandClientRebuildsTheSender)
{
    fakehost::ProbeConnection first, second;
    Station s;
    ASSERT_TRUE(s.station->Start(first.server, first.commandClient, &first.descriptor, 0));
    s.station->Stop();
    ASSERT_TRUE(s.station->Start(second.server, second.commandClient, &second.descriptor, 0));
    // The sender is bound to the command client it was made for. Keeping the old one would send
    // the polls to the first connection.
    EXPECT_EQ(CWeatherHMPProbe::Sender(s.driver())->GetReceiver(), second.commandClient);

    // With the last poll at 0.0 and an interval of 10, the tick at 100.0 has a poll to send.
    s.target.clock.now = 100.0;
    CWeatherHMPProbe::Tick(s.driver());
    EXPECT_TRUE(first.recorder.commands.empty());
    ASSERT_EQ(second.recorder.commands.size(), 1u);
    EXPECT_EQ(second.recorder.commands[0], std::string("SEND\n\r"));
}

TEST(DriverTest, StartWithNullServerChangesNothing)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    // The refusal comes before anything is made or stored, so no client, no timer and no
    // connection text are left behind.
    EXPECT_FALSE(s.station->Start(nullptr, probe.commandClient, &probe.descriptor, 0));
    EXPECT_EQ(CWeatherHMPProbe::Client(s.driver()), nullptr);
    EXPECT_EQ(CWeatherHMPProbe::Timer(s.driver()), 0u);
    EXPECT_TRUE(s.station->GetConnectionInfo().IsEmpty());
}

TEST(DriverTest, IntervalReachesTheChannelAndBadValuesAreKept)
{
    Station s;
    CWeatherPTB* channel = CWeatherHMPProbe::Barometer(s.driver());
    s.station->SetInterval(60);
    EXPECT_EQ(s.driver().GetInterval(), 60);
    EXPECT_EQ(CWeatherPTBProbe::Interval(*channel), 60);
    // Zero and negative values are ignored without an error. Driver and channel both stay at 60,
    // so they cannot come to differ.
    for (int bad : { 0, -1, -60 }) {
        s.station->SetInterval(bad);
        EXPECT_EQ(s.driver().GetInterval(), 60) << bad;
        EXPECT_EQ(CWeatherPTBProbe::Interval(*channel), 60) << bad;
    }
}

TEST(DriverTest, CurrentTimeAsksTheTargetsClockEveryTime)
{
    Station s;
    s.target.clock.now = 1234567.5;
    EXPECT_EQ(s.driver().CurrentTime(), 1234567.5);
    s.target.clock.now = 7.0;
    EXPECT_EQ(s.driver().CurrentTime(), 7.0);
    // The clock is asked but writes no time. The result must then be 0.0 and not the 7.0 from the
    // call before or an unset variable.
    s.target.clock.writes = false;
    EXPECT_EQ(s.driver().CurrentTime(), 0.0);
    // Put back to true so that the next step fails for one reason alone, the missing clock.
    s.target.clock.writes = true;
    s.target.hasClock = false;
    EXPECT_EQ(s.driver().CurrentTime(), 0.0);
    s.station->SetTarget(nullptr);
    EXPECT_EQ(s.driver().CurrentTime(), 0.0);
    fakehost::EmptySource none;
    s.station->SetTarget(&none);
    EXPECT_EQ(s.driver().CurrentTime(), 0.0);
}

// The target's clock is found again whenever another target is given, also
// after a target that offered none.
TEST(DriverTest, CurrentTimeFollowsTheTargetGiven)
{
    Station s;
    fakehost::Target other;
    s.target.clock.now = 1.5;
    other.clock.now = 2.5;
    EXPECT_EQ(s.driver().CurrentTime(), 1.5);
    s.station->SetTarget(&other);
    EXPECT_EQ(s.driver().CurrentTime(), 2.5);
    // A target with a name and a window but no clock to ask for.
    struct PlainSource : QZTargetSource {
        CWnd window;
        const char* GetTargetName() override { return "plain"; }
        CWnd* GetWindow() override { return &window; }
    } plain;
    s.station->SetTarget(&plain);
    EXPECT_EQ(s.driver().CurrentTime(), 0.0);
    // Back to the first target: its clock must be found again after one that had none, so "no
    // clock" may not be remembered across targets.
    s.station->SetTarget(&s.target);
    EXPECT_EQ(s.driver().CurrentTime(), 1.5);
    // Both other targets are declared after the station and so destroyed before it. Clearing the
    // target keeps the driver from holding a pointer to one of them.
    s.station->SetTarget(nullptr);
}

TEST(DriverTest, TargetThatIsNoInstrumentGivesNoTime)
{
    // Declared before the station here, so it outlives the driver that points to it.
    struct PlainSource : QZTargetSource {
        CWnd window;
        const char* GetTargetName() override { return "plain"; }
        CWnd* GetWindow() override { return &window; }
    } plain;
    Station s;
    s.station->SetTarget(&plain);
    EXPECT_EQ(s.driver().CurrentTime(), 0.0);
}

TEST(DriverTest, OnlyTheLastDriverEndsTheLoggerAndReleasesTheLogOutput)
{
    fakehost::Host host;
    ASSERT_EQ(LoadApp(&host), 0);
    QZWeatherHMP* a = theFactory.CreateDecoder(nullptr, nullptr);
    QZWeatherHMP* b = theFactory.CreateDecoder(nullptr, nullptr);
    // Taken with both drivers alive. They share one logger, so the count may fall by one and not
    // by two.
    const int loggers = CEvLogger::Count();
    EXPECT_EQ(static_cast<CWeatherHMP*>(a)->GetLogger(), static_cast<CWeatherHMP*>(b)->GetLogger());
    a->Release();
    EXPECT_EQ(CEvLogger::Count(), loggers);
    // The log output is still in use by the second driver, so releasing the first may not let go
    // of it.
    EXPECT_EQ(host.logOutput.releases, 0);
    b->Release();
    EXPECT_EQ(CEvLogger::Count(), loggers - 1);
    EXPECT_EQ(host.logOutput.releases, 1);
}

TEST(DriverTest, LoggerTextsReachTheLogOutputByKind)
{
    fakehost::Host host;
    ASSERT_EQ(LoadApp(&host), 0);
    QZWeatherHMP* d = theFactory.CreateDecoder(nullptr, nullptr);
    CEvLogger* logger = static_cast<CWeatherHMP*>(d)->GetLogger();
    // The text goes in as an argument to "%s" and contains a "%s" of its own. It must arrive
    // unchanged, because formatting it a second time would read an argument that does not exist.
    logger->Print(AEvLogger::Failure, "%s", "bad %s");
    logger->Print(AEvLogger::Warning, "%s", "careful");
    logger->Print(AEvLogger::Success, "%s", "fine");
    logger->Print(AEvLogger::Information, "%s", "note");
    const auto entries = host.logOutput.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].operation, 5);
    EXPECT_EQ(entries[0].text, "bad %s");
    EXPECT_EQ(entries[1].operation, 4);
    EXPECT_EQ(entries[2].operation, 3);
    // Information has no operation of its own and is logged under 3, as Success is.
    EXPECT_EQ(entries[3].operation, 3);
    d->Release();
}

TEST(DriverTest, LogCallbackWithoutTextOrOutputCallsNothing)
{
    // Called before this test creates a driver, so no log output is held and the callback answers
    // 0.
    EXPECT_EQ(LogCallback("no output held", 255), 0);
    fakehost::Host host;
    ASSERT_EQ(LoadApp(&host), 0);
    QZWeatherHMP* d = theFactory.CreateDecoder(nullptr, nullptr);
    EXPECT_EQ(LogCallback(nullptr, 0), 0);
    struct Case {
        unsigned long kind;
        int operation;
    };
    // The kind is compared as a whole and not bit by bit. 255 is 0xFF and gives 5, 65280 is 0xFF00
    // and gives 4, but 0xFFFF, which has the bits of both, gives 3 like any other value.
    for (Case c : { Case{ 255, 5 }, Case{ 65280, 4 }, Case{ 0, 3 }, Case{ 2, 3 }, Case{ 0xFFFF, 3 } })
        EXPECT_EQ(LogCallback("text", c.kind), 1);
    const auto entries = host.logOutput.Entries();
    // Five for the five cases; the call with a null text added nothing.
    ASSERT_EQ(entries.size(), 5u);
    const int expected[] = { 5, 4, 3, 3, 3 };
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].operation, expected[i]) << i;
    d->Release();
}

TEST(DriverTest, HostWithoutLogOutputDropsTexts)
{
    fakehost::Host host;
    // Switched off before the driver is created, so the driver never gets a log output.
    host.offerLogOutput = false;
    ASSERT_EQ(LoadApp(&host), 0);
    QZWeatherHMP* d = theFactory.CreateDecoder(nullptr, nullptr);
    // The logger exists even so, and Print answers 0 because the text reached nobody.
    EXPECT_EQ(static_cast<CWeatherHMP*>(d)->GetLogger()->Print(AEvLogger::Failure, "%s", "lost"), 0);
    d->Release();
}

TEST(DriverTest, ReleaseWhileBoundUnbindsAndLeavesNoTimerOrWindow)
{
    // Both counts are taken before the driver exists, so equal counts at the end mean that all it
    // made is gone.
    const int windows = GetWindowCount();
    const int timers = GetTimerCount();
    // Declared outside the block, so the server can still be asked about its client after driver
    // and host are gone.
    fakehost::ProbeConnection probe;
    {
        fakehost::Host host;
        LoadApp(&host);
        QZWeatherHMP* d = theFactory.CreateDecoder(nullptr, nullptr);
        ASSERT_TRUE(d->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
        // Chunks still queued for the window are freed, not leaked.
        probe.Feed("RH= 45.2 %RH T= 22.1 'C\r\n");
        probe.Feed("more");
        // Both chunks are waiting and nothing has pumped them, so Release meets a queue that is
        // not empty.
        ASSERT_EQ(GetQueueLength(), 2);
        EXPECT_EQ(d->Release(), 0);
        EXPECT_EQ(GetQueueLength(), 0);
    }
    EXPECT_FALSE(probe.server->IsConnected());
    EXPECT_EQ(GetWindowCount(), windows);
    EXPECT_EQ(GetTimerCount(), timers);
}

// The host releases a driver it never stopped while the connection's
// thread goes on delivering. Unbound first, the driver gets no chunk after
// its queue was drained (it would stay queued for a window that is gone),
// and nothing reads its window handle while the window is destroyed.
TEST(DriverTest, ReleaseWhileAFeederDeliversUnbindsBeforeTheWindowGoes)
{
    fakehost::Host host;
    ASSERT_EQ(LoadApp(&host), 0);
    // Whether a chunk arrives in the middle of the release depends on timing, so one round would
    // prove little.
    for (int round = 0; round < 200; ++round) {
        fakehost::ProbeConnection probe;  // outlives the driver bound to it
        QZWeatherHMP* d = theFactory.CreateDecoder(nullptr, nullptr);
        ASSERT_TRUE(d->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
        // Shared with the feeder thread, hence atomic.
        std::atomic<bool> stop{ false };
        std::atomic<int> fed{ 0 };
        std::thread feeder([&] {
            while (!stop.load()) {
                probe.Feed("RH= 45.2 %RH T= 22.1 'C\r\n");
                fed.fetch_add(1);
            }
        });
        // Two delivered chunks show that the feeder is running, so the release overlaps with its
        // work. The limit of 10 seconds keeps a thread that never gets going from hanging the
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fed.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Runs while the feeder is still delivering; stop is set only afterwards.
        EXPECT_EQ(d->Release(), 0);
        stop = true;
        // The feeder uses probe and both flags, which end with this round, so it has to be
        // finished first. The queue can be counted only after that too, because nobody adds to it
        // any more.
        feeder.join();
        // Any message left would be a chunk posted after the driver had drained its queue. An
        // assertion, so the first bad round ends the test and is named.
        ASSERT_EQ(GetQueueLength(), 0) << "round " << round;
        EXPECT_FALSE(probe.server->IsConnected());
    }
}

}  // namespace
