// What a host and the instruments rely on that no other test holds: the
// literal values as they reach the host, the barometer channel's start
// states, what a false flag leaves running, and what Attach, Start and the
// channel's construction store.
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "connsheet/ConnectionIds.h"
#include "connsheet/ConnectionSheet.h"
#include "driverloader/Driver.h"
#include "kernel/Registry.h"
#include "page/SelectPTBDlg.h"
#include "records/WeatherData.h"
#include "resources/Templates.h"
#include "windowing/CPropertySheet.h"
#include "windowing/Presenter.h"

using moduletest::Station;

namespace {

// A host that notes which interfaces are asked for and what is registered.
class RecordingHost : public QZUnknown {
public:
    // Keeps the ids in the order in which they come and answers 0 to each call. It holds no
    // reference to what is registered.
    struct Manager : QZInterMan {
        QZUnknown* GetInterface(int) override { return nullptr; }
        int Release() override { return 0; }
        int Register(int id, QZUnknown*) override
        {
            registered.push_back(id);
            return 0;
        }
        int Unregister(int id, QZUnknown*) override
        {
            unregistered.push_back(id);
            return 0;
        }
        std::vector<int> registered, unregistered;
    };
    // Only 102 gets an answer. Any other id is noted and refused with null, so the driver made
    // below has to manage without that interface.
    QZUnknown* GetInterface(int id) override
    {
        asked.push_back(id);
        return id == 102 ? &manager : nullptr;
    }
    // The host lives on the test's stack, so Release must not delete it.
    int Release() override { return 0; }
    std::vector<int> asked;
    Manager manager;
};

TEST(ContractTest, IdsAsTheHostSeesThem)
{
    // The factory is shared by all tests of the program, so its host is remembered here and put
    // back at the end.
    QZUnknown* previous = theFactory.GetHost();
    RecordingHost host;
    ASSERT_EQ(LoadApp(&host), 0);
    // Loading asks for the manager and nothing else; 100 is not asked for until a driver is
    // created.
    EXPECT_EQ(host.asked, std::vector<int>({ 102 }));
    EXPECT_EQ(host.manager.registered, std::vector<int>({ 775 }));
    QZWeatherHMP* d = theFactory.CreateDecoder(nullptr, nullptr);
    EXPECT_EQ(host.asked, std::vector<int>({ 102, 100 }));
    EXPECT_EQ(d->GetDecoderType(), 1018);
    d->Release();
    // Releasing the factory takes back the registration made by LoadApp, under the same id.
    EXPECT_EQ(theFactory.Release(), 0);
    EXPECT_EQ(host.manager.unregistered, std::vector<int>({ 775 }));
    theFactory.SetHost(previous);
}

// Chunks arrive as 0x8104 with the block and its length; a sample leaves
// as 0x8104 with the record and 4370.
TEST(ContractTest, MessagesInAndOut)
{
    Station s;
    CWeatherHMPProbe::LastPoll(s.driver()) = 500.0;
    CWeatherHMPProbe::Ask(s.driver());
    const std::string answer = "RH= 45.2 %RH T= 22.1 'C\r\n";
    // The number is written out instead of WM_DRIVER_DATA, so that a change to the constant, which
    // would break a host already built, fails here.
    ASSERT_TRUE(::PostMessageA(s.driver().GetSafeHwnd(), 0x8104, reinterpret_cast<WPARAM>(moduletest::Chunk(answer)),
                               static_cast<LPARAM>(answer.size())));
    MSG msg;
    // Takes and dispatches just the driver's message. RunUntilIdle would go on to deliver the
    // sample to the target as well, and there would be no message left to look at.
    ASSERT_TRUE(PeekMessage(&msg, s.driver().GetSafeHwnd(), 0, 0, PM_REMOVE));
    DispatchMessage(&msg);
    ASSERT_TRUE(PeekMessage(&msg, s.target.GetSafeHwnd(), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x8104u);
    EXPECT_EQ(msg.lParam, 4370);
    auto* record = reinterpret_cast<WeatherData*>(msg.wParam);
    EXPECT_DOUBLE_EQ(record->Humidity(), 45.2);
    // No barometer has reported, so the record carries the invalid value instead of a pressure.
    EXPECT_EQ(record->Pressure(), -999.9);
    // The message was taken out of the queue and not dispatched, so the record is the test's to
    // release.
    record->Release();
}

// The poll timer: id 1234, a tick every 1000 ms of the message clock.
TEST(ContractTest, PollTimerIdAndPeriod)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    EXPECT_EQ(CWeatherHMPProbe::Timer(s.driver()), 1234u);
    // The last poll is at its initial 0.0 and the interval is 10, so at 100.0 a poll is due as
    // soon as the timer ticks.
    s.target.clock.now = 100.0;
    // 999 ms must bring no tick and one more must bring the first, which pins the period to
    // exactly 1000.
    moduletest::MessageClock().Advance(999);
    qzwin::RunUntilIdle();
    EXPECT_TRUE(probe.recorder.commands.empty());
    moduletest::MessageClock().Advance(1);
    qzwin::RunUntilIdle();
    ASSERT_EQ(probe.recorder.commands.size(), 1u);
    // The length of 6 is 4 letters plus line feed and carriage return, in that order.
    EXPECT_EQ(probe.recorder.commands[0], std::string("SEND\n\r", 6));
}

TEST(ContractTest, HiddenWindowTemplate)
{
    const DialogTemplate* t = AfxFindDialogTemplate(12601);
    // Ends the test if the template is missing, since everything after it reads through the
    // pointer.
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, "Dialog");
    // WS_VISIBLE is not among these bits, which fits the check at the end that the driver's window
    // does not show.
    EXPECT_EQ(t->style, 0x80C800C0u);
    EXPECT_EQ(t->cx, 186);
    EXPECT_EQ(t->cy, 95);
    EXPECT_STREQ(t->fontName, "MS Sans Serif");
    EXPECT_EQ(t->pointSize, 8);
    // Checked before the loop, which reads controls 0 and 1 without looking at the count again.
    ASSERT_EQ(t->controlCount, 2);
    // The text is a std::string so that comparing it with the template's text compares characters
    // and not addresses.
    struct Control {
        int id;
        std::string text;
        DWORD style;
        short x, y, cx, cy;
    };
    const Control expected[] = { { 1, "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 129, 7, 50, 14 },
                                 { 2, "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 129, 24, 50, 14 } };
    for (int i = 0; i < 2; ++i) {
        const DialogControl& c = t->controls[i];
        EXPECT_EQ(c.id, expected[i].id) << i;
        EXPECT_STREQ(c.className, "button") << i;
        EXPECT_EQ(c.text, expected[i].text) << i;
        EXPECT_EQ(c.style, expected[i].style) << i;
        EXPECT_EQ((std::vector<short>{ c.x, c.y, c.cx, c.cy }),
                  (std::vector<short>{ expected[i].x, expected[i].y, expected[i].cx, expected[i].cy }))
            << i;
    }
    Station s;
    EXPECT_FALSE(IsWindowVisible(s.driver().GetSafeHwnd()));
}

TEST(ContractTest, SecondAttachStoresTheHostItRefuses)
{
    Station s;
    fakehost::Host other;
    // The refusal comes from the window that already exists. The host is stored all the same, so a
    // false result does not mean that nothing changed.
    EXPECT_FALSE(s.station->Attach(&other));
    EXPECT_EQ(CWeatherHMPProbe::Host(s.driver()), &other);
}

// Start empties the ring and searches again, mid-line too; the line's
// length, the last poll and the adapters stay.
TEST(ContractTest, StartResetsTheAssemblyOnly)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    CWeatherHMPProbe::LastPoll(s.driver()) = 77.0;
    // Eight characters that begin an answer but have no line feed, so the assembly is left waiting
    // in the middle of a line.
    s.Feed("RH= 45.2");
    ASSERT_EQ(CWeatherHMPProbe::State(s.driver()), COLLECTING);
    s.station->Stop();
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    EXPECT_EQ(CWeatherHMPProbe::State(s.driver()), SEARCHING);
    EXPECT_EQ(CWeatherHMPProbe::Read(s.driver()), 0);
    EXPECT_EQ(CWeatherHMPProbe::Write(s.driver()), 0);
    // Still the 8 of the cut line. In the byte-wise model the length is set to 0 when a start is
    // found, so the old count does not reach the next line.
    EXPECT_EQ(CWeatherHMPProbe::LineLen(s.driver()), 8);
    EXPECT_EQ(CWeatherHMPProbe::LastPoll(s.driver()), 77.0);
    EXPECT_EQ(CWeatherHMPProbe::Timer(s.driver()), 1234u);
    // The answer's rest alone is no sample.
    s.Feed(" %RH T= 22.1 'C\r\n");
    qzwin::RunUntilIdle();
    EXPECT_TRUE(s.target.samples.empty());
}

TEST(ContractTest, ChannelIsAHiddenChildOfTheMainWindow)
{
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    EXPECT_EQ(::GetParent(channel.GetSafeHwnd()), moduletest::App().m_pMainWnd->GetSafeHwnd());
    // Compared as a whole, so any further style bit, WS_VISIBLE among them, would fail.
    EXPECT_EQ(channel.GetStyle(), static_cast<DWORD>(WS_CHILD));
    EXPECT_FALSE(IsWindowVisible(channel.GetSafeHwnd()));
}

TEST(ContractTest, StatesOfTheDriverLoaderThatCountAsAFailedStart)
{
    struct Case {
        unsigned state;
        bool failed;
    };
    // The failing states form no range: 0, 2 and 0xffff fail while 1, 3, 4 and 0xfffe do not. A
    // test such as "less than" could not replace the comparison with single values.
    for (const Case c : { Case{ 0, true }, Case{ 1, false }, Case{ 2, true }, Case{ 3, false }, Case{ 4, false },
                          Case{ 0xfffe, false }, Case{ 0xffff, true } })
        EXPECT_EQ(BarometerStartFailed(c.state), c.failed) << c.state;
}

// The channel's start states on real connections: a simulated PTB220 that
// runs, and a port on this machine that nothing listens on.
class ChannelStartTest : public ::testing::Test {
protected:
    static constexpr char kKey[] = "Stations\\Contract";
    // Writes the two connections under the station's key before the station is given that key. The
    // tests then pick one by name.
    void SetUp() override
    {
        Put("Stations\\Contract\\Barometer Connections\\Sim", "Device", "sim:ptb220");
        Put("Stations\\Contract\\Barometer Connections\\Gone", "Device", "tcp://127.0.0.1:1");
        s.station->SetRegistryKey(kKey);
        channel = CWeatherHMPProbe::Barometer(s.driver());
    }
    static void Put(const char* key, const char* name, const char* value)
    {
        Registry* r = Registry::Create(key, ARegistry::READ_WRITE, nullptr);
        ASSERT_NE(r, nullptr);
        r->WriteString(name, value);
        // The key is closed at once, so the value is written before the station looks for it.
        Object::Destruct(r);
    }
    // Returns the entries added after a count taken earlier. This needs a log that has not been
    // cleared in between, or begin() + from would lie past the end.
    std::vector<fakehost::LogEntry> LoggedSince(size_t from)
    {
        const auto all = s.host.logOutput.Entries();
        return std::vector<fakehost::LogEntry>(all.begin() + static_cast<long>(from), all.end());
    }

    Station s;
    CWeatherPTB* channel = nullptr;
};

TEST_F(ChannelStartTest, RunningRefusesASecondStartAndLogsItsSuccessOnce)
{
    s.station->SetConnectionName("Sim");
    const size_t logged = s.host.logOutput.Entries().size();
    // Bytes from before the start are thrown out with the ring.
    channel->OnReceive(moduletest::Chunk("1001.5 hP\r\n"), 11, 0);
    // 11 characters are one too few for a line, so the channel is left in the middle of one, and
    // the reset made by the start can be seen.
    ASSERT_EQ(CWeatherPTBProbe::State(*channel), COLLECTING);
    ASSERT_TRUE(s.station->RestartBarometer());
    EXPECT_TRUE(CWeatherPTBProbe::Started(*channel));
    EXPECT_EQ(CWeatherPTBProbe::Timer(*channel), 1u);
    EXPECT_EQ(CWeatherPTBProbe::State(*channel), SEARCHING);
    EXPECT_EQ(CWeatherPTBProbe::Read(*channel), 0);
    EXPECT_EQ(CWeatherPTBProbe::Write(*channel), 0);
    // As with the probe, the start leaves the old line length of 11 alone and resets the state and
    // the indices.
    EXPECT_EQ(CWeatherPTBProbe::LineLen(*channel), 11);
    ASSERT_NE(CWeatherPTBProbe::Driver(*channel), nullptr);
    // The success text quotes the configuration of the running driver, so the expected text is put
    // together from the same source.
    const std::string config = CWeatherPTBProbe::Driver(*channel)->GetDriverConfig();
    auto entries = LoggedSince(logged);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].operation, 3);
    EXPECT_EQ(entries[0].text, "Initialization of barometer driver for Vaisala PTB220 was successful (" + config + ").");

    CDriver* driver = CWeatherPTBProbe::Driver(*channel);
    // A second start answers false although the barometer is running: false means that nothing was
    // started, not that nothing runs. The driver object and the log stay as they were.
    EXPECT_FALSE(channel->Start());
    EXPECT_EQ(CWeatherPTBProbe::Driver(*channel), driver);
    EXPECT_EQ(LoggedSince(logged).size(), 1u);

    // False in the settings or from the page leaves it running.
    s.station->SetAddBarometer(false);
    s.station->LoadSettings(kKey);
    EXPECT_TRUE(CWeatherPTBProbe::Started(*channel));
    EXPECT_EQ(CWeatherPTBProbe::Driver(*channel), driver);
    EXPECT_EQ(CWeatherPTBProbe::Timer(*channel), 1u);
    // Since the flag does not end the connection, the test has to stop it itself.
    channel->Stop();
}

TEST_F(ChannelStartTest, ADriverThatDoesNotStartBlocksUntilTheNextStop)
{
    s.station->SetConnectionName("Gone");
    const size_t logged = s.host.logOutput.Entries().size();
    EXPECT_FALSE(s.station->RestartBarometer());
    // Started stays true although there is no driver and no timer. It is this flag that makes the
    // next Start refuse.
    EXPECT_TRUE(CWeatherPTBProbe::Started(*channel));
    EXPECT_EQ(CWeatherPTBProbe::Driver(*channel), nullptr);
    EXPECT_EQ(CWeatherPTBProbe::Timer(*channel), 0u);
    // The client survives the failed attempt, as it does when no connection is found at all.
    EXPECT_NE(CWeatherPTBProbe::Client(*channel), nullptr);
    auto entries = LoggedSince(logged);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].operation, 5);
    EXPECT_EQ(entries[0].text, "Initialization of barometer driver for Vaisala PTB220 failed.");

    // Blocked: refused without a word.
    EXPECT_FALSE(channel->Start());
    EXPECT_EQ(LoggedSince(logged).size(), 1u);

    // A restart stops first, so it tries again.
    EXPECT_FALSE(s.station->RestartBarometer());
    // One entry for each real attempt: the two restarts logged, and the blocked Start between them
    // did not.
    EXPECT_EQ(LoggedSince(logged).size(), 2u);
}

// The connection sheet the page opens: its caption, flags, parent, no
// proposed name and no confirming without a choice.
TEST(ContractTest, ConnectionSheetArguments)
{
    // Notes the sheet's flags and parent while it is about to run, then lets the script act on it.
    // Dialogs of another type pass through unnoted.
    class Watching : public qzwin::ScriptedPresenter {
    public:
        void RunModal(CDialog* dialog) override
        {
            if (auto* sheet = dynamic_cast<CConnectionSheet*>(dialog)) {
                flags = sheet->GetFlags();
                parent = sheet->GetParent();
            }
            ScriptedPresenter::RunModal(dialog);
        }
        // A value that the test does not expect, so a sheet that never opened fails the
        // comparison.
        int flags = -1;
        CWnd* parent = nullptr;
    } user;
    Station s;
    s.station->SetRegistryKey("Stations\\ContractSheet");
    CPropertyPage* page = s.station->CreatePropertyPage();
    // The box is ticked before the button is clicked. Confirm comes with nothing chosen, and
    // Cancel then leaves the sheet.
    user.Tick(IDC_ADD_BAROMETER).Click(IDC_SELECT).Confirm().Cancel();
    // The presenter is set for the whole program and lives on this stack, so it is taken back once
    // the sheet is done.
    qzwin::SetPresenter(&user);
    {
        CPropertySheet sheet("Station");
        sheet.AddPage(page);
        sheet.DoModal();
    }
    qzwin::SetPresenter(nullptr);
    // dialogs[0] is the station's own sheet and dialogs[1] the one opened from it. The size is
    // checked first, so a sheet that never opened gives an empty string and not a bad index.
    EXPECT_EQ(user.dialogs.size() >= 2 ? user.dialogs[1] : std::string(), "Select connection name");
    EXPECT_EQ(user.flags, 18);
    EXPECT_EQ(user.parent, page);
    // The page may go only after the sheet that holds it, which the inner block has ended.
    s.station->DeletePropertyPage(page);
}

}  // namespace
