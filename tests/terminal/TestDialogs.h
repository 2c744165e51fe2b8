// Dialogs for the presenter's tests: a two-page sheet whose first page has
// one control of every kind, and a popup opened from it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windowing/CPropertySheet.h"
#include "windowing/Controls.h"
#include "windowing/MessageLoop.h"
#include "windowing/Window.h"

namespace termtest {

constexpr UINT kFirst = 950, kSecond = 951, kPopup = 952;
constexpr int kCheck = 960, kLabel = 961, kName = 962, kFixed = 963, kList = 964, kPress = 965, kGroup = 966;

// The first page's list holds these.
extern const std::vector<std::string> kLines;

class TestPage : public CPropertyPage {
public:
    explicit TestPage(UINT id = kFirst) : CPropertyPage(id) {}
    int presses = 0, selChanges = 0, edits = 0, confirms = 0;
    // What Press does besides counting; none by default.
    std::function<void(TestPage&)> onPress;
    // Posted when shown, as a wizard's page does.
    DWORD wizardButtons = 0;

protected:
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnOK() override;
    void OnPress();
    void OnSelChange() { ++selChanges; }
    void OnNameChange() { ++edits; }
    DECLARE_MESSAGE_MAP()
};

class TerminalTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    qzwin::ManualClock clock{ 1000 };
    int windowsBefore = 0;
};

// A modeless sheet of the two pages, shown on the first.
class SheetTest : public TerminalTest {
protected:
    void SetUp() override;
    void TearDown() override;
    HWND Control(int id) const { return ::GetDlgItem(first.m_hWnd, id); }
    HWND SheetButton(int id) const { return ::GetDlgItem(sheet.m_hWnd, id); }

    TestPage first{ kFirst }, second{ kSecond };
    CPropertySheet sheet{ "Station X" };
};

std::string TextOf(HWND hWnd);

}  // namespace termtest
