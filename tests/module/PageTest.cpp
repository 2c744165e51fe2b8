// The "Barometer Selection" page driven as a user drives it: through the
// sheet's buttons, the controls and the scripted presenter, never by calling
// its handlers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ModuleFixture.h"
#include "page/SelectPTBDlg.h"
#include "connsheet/ConnectionIds.h"
#include "kernel/Registry.h"
#include "resources/Templates.h"
#include "windowing/CPropertySheet.h"
#include "windowing/Presenter.h"
#include "windowing/Window.h"

using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;

namespace {

constexpr char kKey[] = "Stations\\PageTest";
constexpr char kNoName[] = "If you want to add a barometer, you must specify a connection.";

// Only the calls the page tests set or check are mocked; the others are inert. Release deletes
// nothing, because the mock is a member of the fixture.
class MockStation : public QZWeatherHMP {
public:
    int Release() override { return 0; }
    bool Supports(long) override { return false; }
    const char* GetName() override { return "mock"; }
    bool Attach(QZUnknown*) override { return true; }
    int SetTarget(QZTargetSource*) override { return 0; }
    bool Start(Byte_Server*, Byte_Client*, QZConnection*, long) override { return false; }
    void Stop() override {}
    CString GetConnectionInfo() override { return CString(); }
    int GetDecoderType() override { return 0; }
    void Reset() override {}
    bool Enable(long) override { return true; }
    bool Disable() override { return true; }
    bool IsEnabled() override { return true; }
    void SetInterval(int) override {}
    void SetRegistryKey(CString) override {}
    CPropertyPage* CreatePropertyPage() override { return nullptr; }
    void DeletePropertyPage(CPropertyPage*) override {}
    void LoadSettings(CString) override {}
    MOCK_METHOD(void, SetConnectionName, (const CString& name), (override));
    MOCK_METHOD(CString, GetConnectionName, (), (override));
    MOCK_METHOD(bool, GetAddBarometer, (), (override));
    MOCK_METHOD(void, SetAddBarometer, (bool add), (override));
    MOCK_METHOD(bool, RestartBarometer, (), (override));
    MOCK_METHOD(CString, GetRegistryKey, (), (override));
};

// Compares the characters of a CString argument, so an expectation can be written with a plain
// literal.
MATCHER_P(Named, text, "") { return std::string(static_cast<const char*>(arg)) == text; }

class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These are defaults and not expectations: the page may ask as often as it likes, and
        // NiceMock keeps such calls quiet.
        ON_CALL(m_station, GetRegistryKey()).WillByDefault(Return(CString(kKey)));
        ON_CALL(m_station, GetConnectionName()).WillByDefault(Return(CString()));
        qzwin::SetPresenter(&m_user);
    }
    void TearDown() override
    {
        // The presenter is a member of the fixture, so it is withdrawn before it is destroyed.
        // Messages left by the sheets are then drained, so the next test starts with an empty
        // queue.
        qzwin::SetPresenter(nullptr);
        qzwin::RunUntilIdle();
    }
    // A later ON_CALL overrides an earlier one, so a test can call this again to change what the
    // next page will find.
    void Stored(bool add, const char* name)
    {
        ON_CALL(m_station, GetAddBarometer()).WillByDefault(Return(add));
        ON_CALL(m_station, GetConnectionName()).WillByDefault(Return(CString(name)));
    }
    HWND Item(CPropertyPage& page, int id) { return ::GetDlgItem(page.m_hWnd, id); }
    std::string Text(CPropertyPage& page, int id)
    {
        CString text;
        page.GetDlgItem(id)->GetWindowText(text);
        return static_cast<const char*>(text);
    }

    NiceMock<MockStation> m_station;
    qzwin::ScriptedPresenter m_user;
};

TEST_F(PageTest, BoxEnablesSelectAndConnectionOnlyWhileTicked)
{
    Stored(false, "Old PTB");
    CSelectPTBDlg page(&m_station);
    CPropertySheet sheet("Station");
    sheet.AddPage(&page);
    // Create shows the sheet without a modal loop, which lets the test look at the controls
    // between clicks.
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(0, ::SendMessage(Item(page, IDC_ADD_BAROMETER), BM_GETCHECK, 0, 0));
    EXPECT_EQ("Old PTB", Text(page, IDC_CONNECTION));
    EXPECT_FALSE(IsWindowEnabled(Item(page, IDC_SELECT)));
    EXPECT_FALSE(IsWindowEnabled(Item(page, IDC_CONNECTION)));
    ASSERT_TRUE(qzwin::ClickControl(Item(page, IDC_ADD_BAROMETER)));
    EXPECT_TRUE(IsWindowEnabled(Item(page, IDC_SELECT)));
    EXPECT_TRUE(IsWindowEnabled(Item(page, IDC_CONNECTION)));
    ASSERT_TRUE(qzwin::ClickControl(Item(page, IDC_ADD_BAROMETER)));
    EXPECT_FALSE(IsWindowEnabled(Item(page, IDC_SELECT)));
    EXPECT_FALSE(IsWindowEnabled(Item(page, IDC_CONNECTION)));
    // The name changes only through Select.
    EXPECT_FALSE(qzwin::TypeText(Item(page, IDC_CONNECTION), "typed"));

    // Stored as ticked, the box starts ticked and both are usable.
    Stored(true, "Old PTB");
    CSelectPTBDlg ticked(&m_station);
    CPropertySheet second("Station");
    second.AddPage(&ticked);
    ASSERT_TRUE(second.Create());
    EXPECT_EQ(1, ::SendMessage(Item(ticked, IDC_ADD_BAROMETER), BM_GETCHECK, 0, 0));
    EXPECT_TRUE(IsWindowEnabled(Item(ticked, IDC_SELECT)));
}

TEST_F(PageTest, ConfirmingTickedWithoutANameShowsTheBoxAndWritesNothing)
{
    Stored(false, "");
    // The three bans hold for the sheet and for the wizard below, so neither refusal may leave
    // anything half stored.
    EXPECT_CALL(m_station, SetConnectionName).Times(0);
    EXPECT_CALL(m_station, RestartBarometer).Times(0);
    EXPECT_CALL(m_station, SetAddBarometer).Times(0);
    CSelectPTBDlg page(&m_station);
    CPropertySheet sheet("Station");
    sheet.AddPage(&page);
    // The refused Confirm leaves the sheet open, so the script needs the Cancel for DoModal to
    // return.
    m_user.Tick(IDC_ADD_BAROMETER).Confirm().Cancel();
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    ASSERT_EQ(1u, m_user.boxes.size());
    EXPECT_EQ(kNoName, m_user.boxes[0].text);
    EXPECT_EQ("Error", m_user.boxes[0].caption);
    EXPECT_EQ(0x30u, m_user.boxes[0].type);
    EXPECT_TRUE(m_user.refused.empty());

    // In a wizard, Finish is refused the same way.
    CSelectPTBDlg wizardPage(&m_station);
    CPropertySheet wizard("Station");
    wizard.SetWizardMode();
    wizard.AddPage(&wizardPage);
    ASSERT_TRUE(wizard.Create());
    // The page posts its button change, so the loop has to run before Finish is there to be
    // clicked.
    qzwin::RunUntilIdle();
    ASSERT_TRUE(qzwin::ClickControl(Item(wizardPage, IDC_ADD_BAROMETER)));
    ASSERT_TRUE(qzwin::ClickControl(::GetDlgItem(wizard.m_hWnd, ID_WIZFINISH)));
    EXPECT_FALSE(wizard.IsEnded());
    // The list keeps growing over the test: one box from the sheet, one from the wizard.
    EXPECT_EQ(2u, m_user.boxes.size());
}

TEST_F(PageTest, ConfirmingTickedStoresTheNameRestartsThenStoresTheFlagEachTime)
{
    Stored(true, "Sim PTB");
    {
        // Fixes the order over both rounds, six calls in all. The name has to be stored before the
        // restart that uses it, and the flag comes last.
        InSequence order;
        for (int round = 0; round < 2; ++round) {
            EXPECT_CALL(m_station, SetConnectionName(Named("Sim PTB")));
            // The result is given explicitly, because a mocked bool returns false by default.
            EXPECT_CALL(m_station, RestartBarometer()).WillOnce(Return(true));
            EXPECT_CALL(m_station, SetAddBarometer(true));
        }
    }
    CSelectPTBDlg page(&m_station);
    CPropertySheet sheet("Station");
    sheet.AddPage(&page);
    m_user.Confirm();
    EXPECT_EQ(IDOK, sheet.DoModal());
    // The same sheet is run again with nothing changed. The barometer must be restarted even so,
    // as each expectation above allows exactly one call.
    m_user.Confirm();
    EXPECT_EQ(IDOK, sheet.DoModal());
    EXPECT_TRUE(m_user.boxes.empty());
}

TEST_F(PageTest, ConfirmingUntickedStoresTheNameShownAndFalseWithoutRestart)
{
    Stored(true, "Sim PTB");
    {
        InSequence order;
        EXPECT_CALL(m_station, SetConnectionName(Named("Sim PTB")));
        EXPECT_CALL(m_station, SetAddBarometer(false));
    }
    // Stands outside the sequence and so forbids a restart at any point of the test.
    EXPECT_CALL(m_station, RestartBarometer).Times(0);
    CSelectPTBDlg page(&m_station);
    CPropertySheet sheet("Station");
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    // The box starts ticked from the stored flag, so one Tick clears it.
    m_user.Tick(IDC_ADD_BAROMETER).Confirm();
    // In wizard mode the confirmed sheet reports the Finish button and not IDOK.
    EXPECT_EQ(ID_WIZFINISH, sheet.DoModal());
}

TEST_F(PageTest, ConnectionSheetCancelledEmptiesTheName)
{
    Stored(true, "Old PTB");
    CSelectPTBDlg page(&m_station);
    CPropertySheet sheet("Station");
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ("Old PTB", Text(page, IDC_CONNECTION));
    // Scripted before the click, because the click opens the connection sheet and returns only
    // when that is closed.
    m_user.Cancel();
    ASSERT_TRUE(qzwin::ClickControl(Item(page, IDC_SELECT)));
    EXPECT_EQ((std::vector<std::string>{ "Select connection name" }), m_user.dialogs);
    // The old name is not kept. Confirming the page in this state would meet the refusal for a
    // missing name.
    EXPECT_EQ("", Text(page, IDC_CONNECTION));
}

// One position of the page in a wizard: the number of pages, the page's zero-based index, and what
// is expected of the Back button and of the posted flags.
struct WizardPlace {
    const char* name;
    int pages;
    int index;
    bool backShown;
    // Expected lParam of PSM_SETWIZBUTTONS: 3 is PSWIZB_BACK with PSWIZB_NEXT (1 + 2), 5 is
    // PSWIZB_BACK with PSWIZB_FINISH (1 + 4).
    LPARAM flags;
};

class PageInWizard : public PageTest, public ::testing::WithParamInterface<WizardPlace> {};

TEST_P(PageInWizard, SetsBackAndPostsTheButtons)
{
    const WizardPlace& p = GetParam();
    Stored(false, "");
    CSelectPTBDlg page(&m_station);
    // Owns the filler pages, since the sheet is given plain pointers. Declared before the sheet,
    // they are destroyed after it.
    std::vector<std::unique_ptr<CPropertyPage>> others;
    // The sheet opens directly on the page under test, so its activation is the first and only
    // one.
    CPropertySheet sheet("Station", nullptr, static_cast<UINT>(p.index));
    sheet.SetWizardMode();
    for (int i = 0; i < p.pages; ++i) {
        if (i == p.index) {
            sheet.AddPage(&page);
        } else {
            // Fillers share the template but are plain pages, so the button change seen below
            // comes from the page under test.
            others.push_back(std::make_unique<CPropertyPage>(IDD_SELECT_PTB));
            sheet.AddPage(others.back().get());
        }
    }
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(p.index, sheet.GetActiveIndex());
    EXPECT_EQ(p.backShown, IsWindowVisible(::GetDlgItem(sheet.m_hWnd, ID_WIZBACK)) != FALSE);
    // Posted, not sent: the buttons change only when the loop runs.
    MSG queued{};
    // PM_NOREMOVE leaves the message in the queue, so that RunUntilIdle can deliver it afterwards.
    ASSERT_TRUE(PeekMessage(&queued, sheet.m_hWnd, PSM_SETWIZBUTTONS, PSM_SETWIZBUTTONS, PM_NOREMOVE));
    EXPECT_EQ(p.flags, queued.lParam);
    EXPECT_EQ(0u, queued.wParam);
    // Next is still shown even where Finish will replace it, because the posted message has not
    // been handled yet.
    EXPECT_TRUE(IsWindowVisible(::GetDlgItem(sheet.m_hWnd, ID_WIZNEXT)));
    qzwin::RunUntilIdle();
    // Finish and Next exclude each other: flags of 5 show Finish and hide Next, flags of 3 the
    // reverse.
    const bool finishing = (p.flags & PSWIZB_FINISH) != 0;
    EXPECT_EQ(finishing, IsWindowVisible(::GetDlgItem(sheet.m_hWnd, ID_WIZFINISH)) != FALSE);
    EXPECT_EQ(!finishing, IsWindowVisible(::GetDlgItem(sheet.m_hWnd, ID_WIZNEXT)) != FALSE);
}

// A first page has Back in its flags but not on screen, as the button is hidden separately. A page
// that stands alone is first and last at once, so it hides Back and gets 5. The names become part
// of the test names, which must be unique.
INSTANTIATE_TEST_SUITE_P(Places, PageInWizard,
                         ::testing::Values(WizardPlace{ "FirstOfThree", 3, 0, false, 3 },
                                           WizardPlace{ "MiddleOfThree", 3, 1, true, 3 },
                                           WizardPlace{ "LastOfThree", 3, 2, true, 5 },
                                           WizardPlace{ "Only", 1, 0, false, 5 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageTest, OrdinarySheetGetsNoButtonChanges)
{
    Stored(false, "");
    CSelectPTBDlg page(&m_station);
    CPropertySheet sheet("Station");
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    // Only the result matters here, so no message structure is passed.
    EXPECT_FALSE(PeekMessage(nullptr, sheet.m_hWnd, PSM_SETWIZBUTTONS, PSM_SETWIZBUTTONS, PM_NOREMOVE));
    EXPECT_TRUE(IsWindowVisible(::GetDlgItem(sheet.m_hWnd, IDOK)));
}

TEST(PageTemplate, MatchesTheBarometerSelectionTable)
{
    const DialogTemplate* t = AfxFindDialogTemplate(IDD_SELECT_PTB);
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("Barometer Selection", t->caption);
    EXPECT_EQ(0x48C00040ul, t->style);
    EXPECT_EQ(0ul, t->exStyle);
    EXPECT_EQ(250, t->cx);
    EXPECT_EQ(111, t->cy);
    EXPECT_STREQ("MS Sans Serif", t->fontName);
    EXPECT_EQ(8, t->pointSize);
    // Ids and styles are written as numbers and not taken from the headers, so a changed constant
    // fails here as well as a changed template. The order of the controls counts too.
    const DialogControl expected[] = {
        { 12620, "button", "Add Barometer Vaisala PTB220", 0x50010003ul, 15, 15, 115, 10 },
        { 12622, "edit", "", 0x50810880ul, 27, 58, 149, 12 },
        { 12621, "button", "&Select...", 0x50010000ul, 181, 57, 41, 14 },
        { -1, "static", "Connection:", 0x50020000ul, 27, 46, 39, 8 },
        { -1, "button", "", 0x50000007ul, 15, 31, 220, 60 },
    };
    // Has to stop the test on a mismatch, because the loop reads five entries.
    ASSERT_EQ(5, t->controlCount);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const DialogControl& c = t->controls[i];
        const DialogControl& e = expected[i];
        EXPECT_EQ(e.id, c.id);
        EXPECT_STREQ(e.className, c.className);
        EXPECT_STREQ(e.text, c.text);
        EXPECT_EQ(e.style, c.style);
        EXPECT_EQ(e.style & WS_CHILD, WS_CHILD);
        // Comparing position and size as one vector prints all four numbers when one of them
        // differs.
        EXPECT_EQ((std::vector<short>{ e.x, e.y, e.cx, e.cy }), (std::vector<short>{ c.x, c.y, c.cx, c.cy }));
    }
}

TEST(PageFactory, DriverMakesItsPageAndDeletesIt)
{
    // The page is made by a real driver here and not by the mock. It is never put in a sheet, so
    // it is created and deleted without a window.
    moduletest::Station s;
    CPropertyPage* page = s.station->CreatePropertyPage();
    ASSERT_NE(nullptr, page);
    EXPECT_NE(nullptr, dynamic_cast<CSelectPTBDlg*>(page));
    EXPECT_EQ(IDD_SELECT_PTB, page->GetTemplateId());
    s.station->DeletePropertyPage(page);
    // Deleting a null page must be accepted.
    s.station->DeletePropertyPage(nullptr);
}

}  // namespace
