// Property sheets and pages as a user meets them: the sheet's buttons are
// real child windows, pages come and go as they are shown, and the scripted
// presenter plays a user's actions into whatever dialog is open.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windowing/CDataExchange.h"
#include "windowing/CPropertySheet.h"
#include "windowing/Controls.h"
#include "windowing/DialogTemplate.h"
#include "windowing/MessageLoop.h"
#include "windowing/Presenter.h"
#include "windowing/Window.h"

namespace {

constexpr UINT kPageA = 900, kPageB = 901, kPageC = 902, kNested = 903;
constexpr int kCheck = 910, kEdit = 911, kReadOnly = 912, kOpen = 913, kList = 914;

// All four templates share this array. Its order matters: the nested dialog takes just the first
// two entries, and the tab order test expects the five in this sequence.
const DialogControl kPageControls[] = {
    { kCheck, "button", "Tick me", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 10, 80, 10 },
    { kEdit, "edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 30, 80, 12 },
    { kReadOnly, "edit", "fixed", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_READONLY, 10, 50, 80, 12 },
    { kOpen, "button", "Open...", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 100, 50, 40, 14 },
    { kList, "listbox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY, 10, 70, 80, 30 },
};
// Disabled and without WS_VISIBLE: a page becomes usable only because the sheet enables and shows
// it, which the first test checks.
constexpr DWORD kPageStyle = WS_CHILD | WS_DISABLED | WS_CAPTION | DS_SETFONT;
// The heights differ on purpose: 100, 111 and 80, so the tallest page is neither the first nor the
// last. The final number is how many controls an entry takes from the array.
const DialogTemplate kTemplates[] = {
    { kPageA, "A", kPageStyle, 0, 0, 0, 200, 100, "MS Sans Serif", 8, kPageControls, 5 },
    { kPageB, "B", kPageStyle, 0, 0, 0, 250, 111, "MS Sans Serif", 8, kPageControls, 5 },
    { kPageC, "C", kPageStyle, 0, 0, 0, 150, 80, "MS Sans Serif", 8, kPageControls, 5 },
    { kNested, "Nested", WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 60, "MS Sans Serif", 8, kPageControls, 2 },
};
const DialogTemplate* const kTemplateList[] = { &kTemplates[0], &kTemplates[1], &kTemplates[2], &kTemplates[3] };
const ResourceTable kResources = { kTemplateList, 4 };

// A page that records what the sheet asks of it.
class Page : public CPropertyPage {
public:
    explicit Page(UINT id) : CPropertyPage(id) {}
    // One word per call in the order the calls came, so a test can compare the whole sequence with
    // a list.
    std::vector<std::string> calls;
    // Each flag makes one of the overrides below refuse; a test may switch it between two clicks.
    bool refuseOK = false, refuseFinish = false, refuseLeave = false;
    CButton check;
    CString text;

protected:
    // Runs in both directions: UpdateData(TRUE) brings the edit's text into the member,
    // UpdateData(FALSE) writes the member to the edit. The check box is attached to its control
    // here, so it has no window before the first exchange.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, kCheck, check);
        DDX_Text(pDX, kEdit, text);
    }
    BOOL OnInitDialog() override
    {
        calls.push_back("init");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override
    {
        calls.push_back("active");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override
    {
        calls.push_back("leave");
        // A refusal returns before the base class is called; the call is recorded either way.
        return refuseLeave ? FALSE : CPropertyPage::OnKillActive();
    }
    void OnOK() override
    {
        calls.push_back("ok");
        // OnOK returns nothing, so leaving out the base call is how a page refuses: the sheet then
        // stays open.
        if (!refuseOK)
            CPropertyPage::OnOK();
    }
    BOOL OnWizardFinish() override
    {
        calls.push_back("finish");
        return refuseFinish ? FALSE : CPropertyPage::OnWizardFinish();
    }
    void OnOpen()
    {
        calls.push_back("open");
        CDialog nested(kNested, this);
        // DoModal returns only when the nested dialog has ended, so "open" stands before whatever
        // happens inside it. A cancelled dialog gives IDCANCEL, which is 2, and the entry reads
        // "nested 2".
        calls.push_back("nested " + std::to_string(nested.DoModal()));
    }
    // The automatic check box has already changed its state when the click is reported, so the
    // first click records "ticked".
    void OnTick() { calls.push_back(check.GetCheck() ? "ticked" : "unticked"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Page, CPropertyPage)
ON_BN_CLICKED(kOpen, OnOpen)
ON_BN_CLICKED(kCheck, OnTick)
END_MESSAGE_MAP()

class Ticker : public CWnd {
public:
    int ticks = 0;
    void OnTimer(UINT) { ++ticks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Ticker, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

class SheetTest : public ::testing::Test {
protected:
    // The window count is taken before a test makes its own windows; TearDown compares against it.
    void SetUp() override
    {
        qzwin::SetClock(&clock);
        AfxAddResourceTable(&kResources);
        windowsBefore = GetWindowCount();
    }
    void TearDown() override
    {
        // Tests install presenters that are locals of their bodies, so the pointer is cleared
        // before anything else runs. The loop then handles what is still queued while the
        // templates and the clock are in place.
        qzwin::SetPresenter(nullptr);
        qzwin::RunUntilIdle();
        AfxRemoveResourceTable(&kResources);
        qzwin::SetClock(nullptr);
        EXPECT_EQ(windowsBefore, GetWindowCount());
    }
    // Looks the control up by handle, so hidden and disabled buttons are found like the others.
    static bool Visible(CWnd& sheet, int id) { return IsWindowVisible(::GetDlgItem(sheet.m_hWnd, id)) != FALSE; }
    static bool Enabled(CWnd& sheet, int id) { return IsWindowEnabled(::GetDlgItem(sheet.m_hWnd, id)) != FALSE; }

    qzwin::ManualClock clock{ 1000 };
    int windowsBefore = 0;
};

TEST_F(SheetTest, OrdinarySheetHasOkAndCancelAndCreatesPagesWhenShown)
{
    // The pages are declared before the sheet, so they outlive it: locals are destroyed in reverse
    // order.
    Page a(kPageA), b(kPageB);
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    EXPECT_NE(nullptr, sheet.GetDlgItem(IDOK));
    EXPECT_NE(nullptr, sheet.GetDlgItem(IDCANCEL));
    EXPECT_EQ(nullptr, sheet.GetDlgItem(ID_WIZBACK));
    EXPECT_EQ(2, sheet.GetPageCount());
    EXPECT_EQ(0, sheet.GetActiveIndex());
    EXPECT_EQ((std::vector<std::string>{ "init", "active" }), a.calls);
    // The second page has been added but not shown, so it has no window yet.
    EXPECT_EQ(nullptr, b.m_hWnd);
    // The page window takes its place under the sheet, enabled and shown.
    EXPECT_EQ(sheet.m_hWnd, ::GetParent(a.m_hWnd));
    EXPECT_TRUE(a.IsWindowEnabled());
    EXPECT_TRUE(a.IsWindowVisible());
    // The button row sits below the tallest page.
    RECT ok{};
    ASSERT_TRUE(sheet.GetDlgItem(IDOK)->GetWindowRect(&ok));
    // 111 is the height of page B, which has no window at this point; page A is only 100 high. The
    // sheet must therefore have measured the templates of all its pages, not just the one shown.
    EXPECT_GT(ok.top, 111);

    ASSERT_TRUE(sheet.SetActivePage(1));
    // Leaving a page hides its window but keeps it, so coming back later adds no second "init".
    EXPECT_EQ((std::vector<std::string>{ "init", "active", "leave" }), a.calls);
    EXPECT_FALSE(a.IsWindowVisible());
    EXPECT_EQ((std::vector<std::string>{ "init", "active" }), b.calls);
    // Two pages have the indexes 0 and 1, so 2 is past the end and is refused.
    EXPECT_FALSE(sheet.SetActivePage(2));

    // A posted wizard message changes nothing here.
    sheet.PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);
    qzwin::RunUntilIdle();
    EXPECT_TRUE(Visible(sheet, IDOK));
}

TEST_F(SheetTest, OkAsksEveryShownPageAndAPageThatRefusesKeepsTheSheetOpen)
{
    Page a(kPageA), b(kPageB), c(kPageC);
    CPropertySheet sheet("Settings");
    for (Page* p : { &a, &b, &c })
        sheet.AddPage(p);
    ASSERT_TRUE(sheet.Create());
    // Shows the second page, so the first two have now been shown and the third has not.
    sheet.SetActivePage(1);
    a.refuseOK = true;
    qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, IDOK));
    EXPECT_FALSE(sheet.IsEnded());
    EXPECT_EQ(0, sheet.GetActiveIndex());  // back on the page that refused
    // The first page was left when the second was shown, so OK asks it without another "leave".
    // Its refusal brings it to the front again, hence the closing "active".
    EXPECT_EQ((std::vector<std::string>{ "init", "active", "leave", "ok", "active" }), a.calls);
    EXPECT_TRUE(c.calls.empty());  // never shown, never asked

    a.refuseOK = false;
    qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, IDOK));
    EXPECT_TRUE(sheet.IsEnded());
    EXPECT_EQ(IDOK, sheet.GetModalResult());
    // With the first page agreeing, the second is asked as well before the sheet ends.
    EXPECT_EQ("ok", b.calls.back());
}

TEST_F(SheetTest, PageThatRefusesToBeLeftStaysShown)
{
    Page a(kPageA), b(kPageB);
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    a.refuseLeave = true;
    EXPECT_FALSE(sheet.SetActivePage(1));
    EXPECT_EQ(0, sheet.GetActiveIndex());
    // OK has to leave the active page before it asks any page to confirm, so the same refusal
    // keeps the sheet open here too.
    qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, IDOK));
    EXPECT_FALSE(sheet.IsEnded());
}

// One row of the table below: the flags to set, whether they are posted or sent, and the state
// expected of Back, Next and Finish afterwards.
struct WizardCase {
    const char* name;
    LPARAM flags;
    bool posted;
    bool backEnabled, nextShown, nextEnabled, finishShown, finishEnabled;
};

class WizardButtons : public SheetTest, public ::testing::WithParamInterface<WizardCase> {};

TEST_P(WizardButtons, FollowTheFlagsPostedOrSent)
{
    const WizardCase& c = GetParam();
    Page a(kPageA);
    CPropertySheet sheet("Wizard");
    sheet.SetWizardMode();
    sheet.AddPage(&a);
    ASSERT_TRUE(sheet.Create());
    // All four buttons exist from the start; the flags only show, hide, enable or disable them.
    for (int id : { ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL })
        ASSERT_NE(nullptr, sheet.GetDlgItem(id)) << id;
    EXPECT_EQ(nullptr, sheet.GetDlgItem(IDOK));
    // A posted message waits in the queue until the loop runs, while a sent one has taken effect
    // when the call returns.
    if (c.posted) {
        sheet.PostMessage(PSM_SETWIZBUTTONS, 0, c.flags);
        qzwin::RunUntilIdle();
    } else {
        sheet.SendMessage(PSM_SETWIZBUTTONS, 0, c.flags);
    }
    EXPECT_EQ(c.backEnabled, Enabled(sheet, ID_WIZBACK));
    EXPECT_EQ(c.nextShown, Visible(sheet, ID_WIZNEXT));
    EXPECT_EQ(c.nextEnabled, Enabled(sheet, ID_WIZNEXT));
    EXPECT_EQ(c.finishShown, Visible(sheet, ID_WIZFINISH));
    EXPECT_EQ(c.finishEnabled, Enabled(sheet, ID_WIZFINISH));
}

// The flags are bits: 1 Back, 2 Next, 4 Finish, 8 a disabled Finish. So 5 is Back and Finish: Back
// is enabled and Finish is shown in place of Next. With 0 neither form of Finish is asked for, so
// Next stays visible but disabled. The last argument names each case after its first field.
INSTANTIATE_TEST_SUITE_P(Flags, WizardButtons,
                         ::testing::Values(WizardCase{ "BackNextPosted", 3, true, true, true, true, false, false },
                                           WizardCase{ "BackFinishPosted", 5, true, true, false, false, true, true },
                                           WizardCase{ "NextOnlySent", 2, false, false, true, true, false, false },
                                           WizardCase{ "DisabledFinishSent", 8, false, false, false, false, true, false },
                                           WizardCase{ "NothingSent", 0, false, false, true, false, false, false }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SheetTest, WizardMovesWithNextAndBackAndEndsOnFinish)
{
    Page a(kPageA), b(kPageB);
    CPropertySheet sheet("Wizard");
    sheet.SetWizardMode();
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    // No flags have been sent yet, so this relies on Next being usable in a new wizard.
    qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, ID_WIZNEXT));
    EXPECT_EQ(1, sheet.GetActiveIndex());
    qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, ID_WIZBACK));
    EXPECT_EQ(0, sheet.GetActiveIndex());
    sheet.SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    // Next is hidden now: a user cannot press it.
    EXPECT_FALSE(qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, ID_WIZNEXT)));
    // The first page is active again after Back, so its answer decides whether Finish ends the
    // wizard.
    a.refuseFinish = true;
    qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, ID_WIZFINISH));
    EXPECT_FALSE(sheet.IsEnded());
    a.refuseFinish = false;
    qzwin::ClickControl(::GetDlgItem(sheet.m_hWnd, ID_WIZFINISH));
    EXPECT_TRUE(sheet.IsEnded());
    EXPECT_EQ(ID_WIZFINISH, sheet.GetModalResult());
}

TEST_F(SheetTest, ControlsKeepTabOrderRectanglesAndRefuseWhatAUserCannotDo)
{
    Page a(kPageA);
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    ASSERT_TRUE(sheet.Create());
    std::vector<int> order;
    // Walks the page's children from the first to the last; a null handle ends the list. The
    // windows come in the order of the template's controls.
    for (HWND c = GetWindow(a.m_hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        order.push_back(GetDlgCtrlID(c));
    EXPECT_EQ((std::vector<int>{ kCheck, kEdit, kReadOnly, kOpen, kList }), order);
    RECT r{};
    // The template gives this button as 100, 50 with a size of 40 by 14, so right is 100 + 40 =
    // 140 and bottom is 50 + 14 = 64: the numbers are not scaled to a font.
    ASSERT_TRUE(GetWindowRect(::GetDlgItem(a.m_hWnd, kOpen), &r));
    EXPECT_EQ(100, r.left);
    EXPECT_EQ(50, r.top);
    EXPECT_EQ(140, r.right);
    EXPECT_EQ(64, r.bottom);

    // DDX_Control attached the page's own button to the control.
    EXPECT_EQ(::GetDlgItem(a.m_hWnd, kCheck), a.check.m_hWnd);
    EXPECT_TRUE(qzwin::ClickControl(a.check.m_hWnd));
    EXPECT_EQ(1, a.check.GetCheck());
    EXPECT_EQ("ticked", a.calls.back());

    EXPECT_TRUE(qzwin::TypeText(::GetDlgItem(a.m_hWnd, kEdit), "typed"));
    EXPECT_FALSE(qzwin::TypeText(::GetDlgItem(a.m_hWnd, kReadOnly), "nope"));
    // Typing changes only the control; the member follows when the data is exchanged.
    a.UpdateData(TRUE);
    EXPECT_STREQ("typed", a.text);
    CString fixed;
    a.GetDlgItem(kReadOnly)->GetWindowText(fixed);
    EXPECT_STREQ("fixed", fixed);
    // The other direction: the member is set first, then written to the control.
    a.text = "back";
    a.UpdateData(FALSE);
    a.GetDlgItem(kEdit)->GetWindowText(fixed);
    EXPECT_STREQ("back", fixed);

    a.GetDlgItem(kOpen)->EnableWindow(FALSE);
    EXPECT_FALSE(qzwin::ClickControl(::GetDlgItem(a.m_hWnd, kOpen)));
    // No control has this number, so the lookup finds nothing and the click reports failure.
    EXPECT_FALSE(qzwin::ClickControl(::GetDlgItem(a.m_hWnd, 4242)));
}

TEST_F(SheetTest, ListBoxKeepsLinesAndSelection)
{
    Page a(kPageA);
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    ASSERT_TRUE(sheet.Create());
    CListBox list;
    ASSERT_TRUE(list.SubclassDlgItem(kList, &a));
    EXPECT_EQ(0, list.AddString("one"));
    EXPECT_EQ(1, list.AddString("two"));
    EXPECT_EQ(2, list.AddString("three"));
    // Adding lines selects none of them; -1 means no selection.
    EXPECT_EQ(-1, list.GetCurSel());
    EXPECT_TRUE(qzwin::SelectLine(list.m_hWnd, "three"));
    EXPECT_EQ(2, list.GetCurSel());
    // A line that is not in the list is refused and leaves the selection where it was.
    EXPECT_FALSE(qzwin::SelectLine(list.m_hWnd, "four"));
    // Three lines less the first leave two, and the selected "three" moves from index 2 to index
    // 1.
    EXPECT_EQ(2, list.DeleteString(0));  // the lines left
    EXPECT_EQ(1, list.GetCurSel());  // the selection follows its line
    CString line;
    list.GetText(1, line);
    EXPECT_STREQ("three", line);
    // An index past the end empties the string, so the "three" read just before does not linger in
    // it.
    list.GetText(7, line);
    EXPECT_STREQ("", line);
    EXPECT_EQ(LB_ERR, list.SetCurSel(7));
    list.ResetContent();
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(-1, list.GetCurSel());
}

TEST_F(SheetTest, ScriptedUserWorksThroughNestedDialogsAndBoxes)
{
    Page a(kPageA);
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    qzwin::ScriptedPresenter user;
    // The steps run in order against whichever dialog is open: the click on Open starts the nested
    // dialog, Cancel ends that one, and Confirm then presses OK on the sheet.
    user.Tick(kCheck).Type(kEdit, "hello").Click(kOpen).Cancel().Confirm();
    qzwin::SetPresenter(&user);
    EXPECT_EQ(IDOK, sheet.DoModal());
    EXPECT_TRUE(user.Done());
    EXPECT_EQ((std::vector<std::string>{ "Settings", "Nested" }), user.dialogs);
    EXPECT_TRUE(user.refused.empty());
    // Typing adds no entry because the page's map has no handler for the edit. The nested result
    // is recorded before the sheet asks the page to leave and confirm.
    EXPECT_EQ((std::vector<std::string>{ "init", "active", "ticked", "open", "nested 2", "leave", "ok" }), a.calls);
    // The text was exchanged while the edit still existed, so it can be read after the windows are
    // gone.
    EXPECT_STREQ("hello", a.text);
    // Windows are gone with the sheet, the page object stays.
    EXPECT_EQ(nullptr, a.m_hWnd);
    EXPECT_EQ(nullptr, a.check.m_hWnd);

    // Boxes are recorded and answered; a dialog left open when the script
    // ends is cancelled.
    qzwin::ScriptedPresenter second;
    // One answer for two boxes: the first gets IDNO, the second finds none left and gets IDOK.
    second.Answer(IDNO);
    qzwin::SetPresenter(&second);
    EXPECT_EQ(IDNO, a.MessageBox("Sure?", "Question", MB_YESNO));
    EXPECT_EQ(IDOK, a.MessageBox("Done.", "Note", MB_OK));
    ASSERT_EQ(2u, second.boxes.size());
    EXPECT_EQ("Sure?", second.boxes[0].text);
    Page b(kPageB);
    CPropertySheet other("Other");
    other.AddPage(&b);
    // No steps remain for this dialog, so it is cancelled rather than left waiting.
    EXPECT_EQ(IDCANCEL, other.DoModal());
    EXPECT_EQ(1, second.cancelledAtEnd);
}

TEST_F(SheetTest, TimersKeepFiringWhileASheetIsModal)
{
    Ticker ticker;
    // The ticker has no parent, so it stands apart from the sheet whose modal loop must still
    // serve it.
    ticker.CreateEx(0, nullptr, "ticker", 0, RECT{}, nullptr, 0);
    ticker.SetTimer(1, 100, nullptr);
    Page a(kPageA);
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    // A presenter whose user takes a while: the clock moves between keys.
    class SlowUser : public qzwin::Presenter {
    public:
        qzwin::ManualClock* clock;
        int ShowMessageBox(CWnd*, const char*, const char*, UINT) override { return IDOK; }
        // Advances the clock by one timer period at a time and runs the loop after each step. Five
        // steps of 100 ms give five ticks; a single jump of 500 ms would not, as a late timer
        // fires once.
        void RunModal(CDialog* dialog) override
        {
            for (int i = 0; i < 5; ++i) {
                clock->Advance(100);
                qzwin::RunUntilIdle();
            }
            // The dialog is ended before the base class takes over, so no further input is needed
            // to finish it.
            dialog->EndDialog(IDCANCEL);
            Presenter::RunModal(dialog);
        }
    } slow;
    slow.clock = &clock;
    qzwin::SetPresenter(&slow);
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    // The ticks can only have come from inside DoModal, since the clock moves nowhere else in this
    // test.
    EXPECT_EQ(5, ticker.ticks);
    ticker.KillTimer(1);
    ticker.DestroyWindow();
}

}  // namespace
