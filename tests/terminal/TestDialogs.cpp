/*
 * Builds the dialogs the terminal tests drive and the fixtures they run in. Constant tables
 * describe two pages and a popup; TerminalTest registers them and installs its hand-moved clock
 * before a test, then undoes both and checks that no window is left over. TestPage counts what its
 * message map routes to it and passes a press on to the test's own callback. SheetTest creates its
 * sheet after the base set-up and destroys it before the base tear-down, which counts the windows.
 */
#include "TestDialogs.h"

#include "windowing/DialogTemplate.h"
#include "windowing/Presenter.h"
#include "windowing/Window.h"

namespace termtest {

namespace {

constexpr DWORD kTab = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
const DialogControl kFirstControls[] = {
    { kCheck, "button", "&Tick me", kTab | BS_AUTOCHECKBOX, 8, 8, 80, 10 },
    { kLabel, "static", "Name:", WS_CHILD | WS_VISIBLE, 8, 24, 30, 8 },
    { kName, "edit", "", kTab | WS_BORDER, 40, 22, 100, 12 },
    { kFixed, "edit", "fixed", kTab | ES_READONLY, 40, 38, 100, 12 },
    { kList, "listbox", "", kTab | WS_BORDER | LBS_NOTIFY, 8, 54, 80, 40 },
    { kPress, "button", "&Press", kTab | BS_PUSHBUTTON, 120, 54, 50, 14 },
    { kGroup, "button", "Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 4, 4, 190, 90 },
};
const DialogControl kSecondControls[] = {
    { kCheck, "button", "Other", kTab | BS_AUTOCHECKBOX, 8, 8, 80, 10 },
};
const DialogControl kPopupControls[] = {
    { kName, "edit", "", kTab | WS_BORDER, 8, 8, 80, 12 },
    { IDOK, "button", "OK", kTab | BS_DEFPUSHBUTTON, 8, 24, 50, 14 },
};
constexpr DWORD kPageStyle = WS_CHILD | WS_DISABLED | WS_CAPTION | DS_SETFONT;
// The last number of each entry is the length of its control array, so a control added above needs
// its count raised here: 7, 1 and 2.
const DialogTemplate kTemplates[] = {
    { kFirst, "First", kPageStyle, 0, 0, 0, 200, 100, "MS Sans Serif", 8, kFirstControls, 7 },
    { kSecond, "Second", kPageStyle, 0, 0, 0, 120, 60, "MS Sans Serif", 8, kSecondControls, 1 },
    { kPopup, "Popup", WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 44, "MS Sans Serif", 8, kPopupControls, 2 },
};
const DialogTemplate* const kTemplateList[] = { &kTemplates[0], &kTemplates[1], &kTemplates[2] };
const ResourceTable kResources = { kTemplateList, 3 };

}  // namespace

const std::vector<std::string> kLines = { "alpha", "beta", "gamma" };

BEGIN_MESSAGE_MAP(TestPage, CPropertyPage)
ON_BN_CLICKED(kPress, OnPress)
ON_COMMAND_CODE(LBN_SELCHANGE, kList, OnSelChange)
ON_COMMAND_CODE(EN_CHANGE, kName, OnNameChange)
END_MESSAGE_MAP()

BOOL TestPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    if (const HWND list = ::GetDlgItem(m_hWnd, kList))
        for (const std::string& line : kLines)
            ::SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    return TRUE;
}

BOOL TestPage::OnSetActive()
{
    // Zero leaves the sheet's buttons alone, so an ordinary sheet never gets a wizard request from
    // this page.
    if (wizardButtons != 0)
        if (auto* sheet = dynamic_cast<CPropertySheet*>(GetParent()))
            sheet->SetWizardButtons(wizardButtons);
    return CPropertyPage::OnSetActive();
}

void TestPage::OnOK()
{
    ++confirms;
    CPropertyPage::OnOK();
}

void TestPage::OnPress()
{
    ++presses;
    if (onPress)
        onPress(*this);
}

void TerminalTest::SetUp()
{
    qzwin::SetClock(&clock);
    AfxAddResourceTable(&kResources);
    windowsBefore = GetWindowCount();
}

void TerminalTest::TearDown()
{
    // The presenter is cleared before the loop runs, and the loop runs while the templates and the
    // clock are still in place.
    qzwin::SetPresenter(nullptr);
    qzwin::RunUntilIdle();
    AfxRemoveResourceTable(&kResources);
    qzwin::SetClock(nullptr);
    EXPECT_EQ(windowsBefore, GetWindowCount());
}

void SheetTest::SetUp()
{
    TerminalTest::SetUp();
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    ASSERT_TRUE(sheet.Create());
}

void SheetTest::TearDown()
{
    sheet.DestroyWindow();
    TerminalTest::TearDown();
}

std::string TextOf(HWND hWnd)
{
    // Zero-filled, so a call that writes nothing yields an empty string; at most 255 characters
    // fit.
    char text[256] = {};
    GetWindowTextA(hWnd, text, sizeof text);
    return text;
}

}  // namespace termtest
