// What each key does to the dialog in front and to a message box, played
// straight into a sheet: no terminal needed.
#include <curses.h>

#include "TestDialogs.h"
#include "terminal/DialogKeys.h"
#include "windowing/Window.h"

namespace termtest {
namespace {

constexpr int kEnter = '\r';
constexpr int kEsc = 27;
constexpr int kBackspace = 127;

// Plays keys into the sheet from SheetTest and holds the focus between them. Tab goes through
// kCheck, kName, kFixed, kList and kPress, then OK and Cancel; the tests below count their Tab
// keys by this order.
class KeysTest : public SheetTest {
protected:
    void SetUp() override
    {
        SheetTest::SetUp();
        focus = Control(kCheck);
    }
    // As the presenter does: the layout as it stands, the focus kept on a
    // control that takes it, then the key.
    void Press(std::initializer_list<int> keys)
    {
        for (const int key : keys) {
            // Built anew for each key, since the one before may have turned the page or disabled a
            // control.
            const qzterm::DialogLayout layout = qzterm::LayoutDialog(&sheet);
            qzterm::FixFocus(layout, focus);
            qzterm::DialogKey(&sheet, layout, focus, key);
            qzwin::RunUntilIdle();
        }
    }
    int Checked() const { return static_cast<int>(::SendMessage(Control(kCheck), BM_GETCHECK, 0, 0)); }
    int Selected() const { return static_cast<int>(::SendMessage(Control(kList), LB_GETCURSEL, 0, 0)); }

    HWND focus = nullptr;
};

TEST_F(KeysTest, TabAndShiftTabGoRoundTheTabOrder)
{
    Press({ '\t', '\t' });
    EXPECT_EQ(focus, Control(kFixed));
    // Back through kName and kCheck, then round the start to the last stop, Cancel.
    Press({ KEY_BTAB, KEY_BTAB, KEY_BTAB });
    EXPECT_EQ(focus, SheetButton(IDCANCEL));
    Press({ '\t' });
    EXPECT_EQ(focus, Control(kCheck));
}

TEST_F(KeysTest, FocusOnAControlThatIsDisabledMovesToTheNextOne)
{
    Press({ '\t', '\t', '\t', '\t' });
    ASSERT_EQ(focus, Control(kPress));
    // The button is disabled while its own press is handled, leaving the focus on a control that
    // no longer takes it.
    first.onPress = [](TestPage& page) { ::EnableWindow(::GetDlgItem(page.m_hWnd, kPress), FALSE); };
    Press({ ' ' });
    EXPECT_EQ(first.presses, 1);
    // The next stop takes the focus.
    qzterm::FixFocus(qzterm::LayoutDialog(&sheet), focus);
    EXPECT_EQ(focus, SheetButton(IDOK));
}

TEST_F(KeysTest, SpaceTicksAndPressesButTypesIntoAnEdit)
{
    Press({ ' ' });
    EXPECT_EQ(Checked(), 1);
    Press({ ' ' });
    EXPECT_EQ(Checked(), 0);
    Press({ '\t', 'a', ' ', 'b' });
    EXPECT_EQ(TextOf(Control(kName)), "a b");
    // Past kFixed and kList to kPress, where the space presses instead of typing.
    Press({ '\t', '\t', '\t', ' ' });
    EXPECT_EQ(first.presses, 1);
}

TEST_F(KeysTest, TypingAndBackspaceChangeAnEditButNotAReadOnlyOne)
{
    Press({ '\t', 'R', '&', 'D', 'x', kBackspace });
    EXPECT_EQ(TextOf(Control(kName)), "R&D");
    EXPECT_EQ(first.edits, 5);
    // One backspace more than there are letters; the last finds the edit empty and must change
    // nothing.
    Press({ kBackspace, kBackspace, kBackspace, kBackspace });
    EXPECT_EQ(TextOf(Control(kName)), "");
    Press({ '\t', 'z', kBackspace });
    EXPECT_EQ(TextOf(Control(kFixed)), "fixed");
}

TEST_F(KeysTest, LettersBeyondAsciiAreKeptAndBackspaceTakesAWholeOne)
{
    // "Nörd€": ö is two bytes, € three.
    Press({ '\t', 'N', 0xC3, 0xB6, 'r', 'd', 0xE2, 0x82, 0xAC });
    EXPECT_EQ(TextOf(Control(kName)), "N\xC3\xB6rd\xE2\x82\xAC");
    // Takes the three bytes of € at once; the next three take d, r and the two-byte ö.
    Press({ kBackspace });
    EXPECT_EQ(TextOf(Control(kName)), "N\xC3\xB6rd");
    Press({ kBackspace, kBackspace, kBackspace });
    EXPECT_EQ(TextOf(Control(kName)), "N");
}

TEST_F(KeysTest, UpAndDownChooseInAListAndStopAtItsEnds)
{
    Press({ '\t', '\t', '\t' });
    ASSERT_EQ(focus, Control(kList));
    // From no choice either key takes the first line.
    Press({ KEY_UP });
    EXPECT_EQ(Selected(), 0);
    Press({ KEY_UP });
    EXPECT_EQ(Selected(), 0);
    Press({ KEY_DOWN, KEY_DOWN, KEY_DOWN });
    EXPECT_EQ(Selected(), 2);
    Press({ KEY_UP });
    EXPECT_EQ(Selected(), 1);
    // A key at an end changes nothing and tells nobody.
    EXPECT_EQ(first.selChanges, 4);
    // Elsewhere they move the focus.
    Press({ '\t', KEY_UP });
    EXPECT_EQ(focus, Control(kList));
}

TEST_F(KeysTest, EnterPressesTheFocusedButtonElseConfirms)
{
    Press({ '\t', '\t', '\t', '\t', kEnter });
    EXPECT_EQ(first.presses, 1);
    EXPECT_FALSE(sheet.IsEnded());
    // Back to kList, which is no button, so Enter confirms the sheet with IDOK.
    Press({ KEY_BTAB, kEnter });
    EXPECT_TRUE(sheet.IsEnded());
    EXPECT_EQ(sheet.GetModalResult(), IDOK);
    EXPECT_EQ(first.confirms, 1);
}

TEST_F(KeysTest, EscCancels)
{
    Press({ kEsc });
    EXPECT_TRUE(sheet.IsEnded());
    EXPECT_EQ(sheet.GetModalResult(), IDCANCEL);
    EXPECT_EQ(first.confirms, 0);
}

TEST_F(KeysTest, PageDownAndUpTurnAnOrdinarySheetsPages)
{
    Press({ KEY_NPAGE });
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    // The focus goes to the shown page's first control when next drawn.
    qzterm::FixFocus(qzterm::LayoutDialog(&sheet), focus);
    EXPECT_EQ(focus, ::GetDlgItem(second.m_hWnd, kCheck));
    // With two pages the first key goes from index 1 to 0 and the second wraps round to 1.
    Press({ KEY_PPAGE, KEY_PPAGE });
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
}

struct BoxKeyCase {
    UINT type;
    std::vector<int> keys;
    int answer;  // 0: still open
};

// GoogleTest finds this through the argument's namespace; without it a failing case would be shown
// as raw bytes.
void PrintTo(const BoxKeyCase& c, std::ostream* os)
{
    *os << "type " << c.type << ", " << c.keys.size() << " keys";
}

class BoxKeyTest : public testing::TestWithParam<BoxKeyCase> {};

TEST_P(BoxKeyTest, KeysAnswerTheBox)
{
    const qzterm::BoxLayout box = qzterm::LayoutMessageBox("Sure?", "Question", GetParam().type, 98);
    int focused = 0, answer = 0;
    // Keys after the answer are not played, so they cannot overwrite it.
    for (const int key : GetParam().keys)
        if (answer == 0)
            answer = qzterm::BoxKey(box, focused, key);
    EXPECT_EQ(answer, GetParam().answer);
}

// Esc gives IDOK in a box with only OK and IDCANCEL where there is a Cancel, but leaves a Yes/No
// box open. Two Tabs in a Yes/No box come round to Yes again, and the letters work in either case.
INSTANTIATE_TEST_SUITE_P(Keys, BoxKeyTest,
                         testing::Values(BoxKeyCase{ MB_OK, { kEnter }, IDOK }, BoxKeyCase{ MB_OK, { kEsc }, IDOK },
                                         BoxKeyCase{ MB_OKCANCEL, { kEsc }, IDCANCEL },
                                         BoxKeyCase{ MB_OKCANCEL, { '\t', ' ' }, IDCANCEL },
                                         BoxKeyCase{ MB_YESNO, { kEsc }, 0 },
                                         BoxKeyCase{ MB_YESNO, { KEY_RIGHT, kEnter }, IDNO },
                                         BoxKeyCase{ MB_YESNO, { '\t', '\t', kEnter }, IDYES },
                                         BoxKeyCase{ MB_YESNO, { 'n' }, IDNO }, BoxKeyCase{ MB_YESNO, { 'Y' }, IDYES }));

}  // namespace
}  // namespace termtest
