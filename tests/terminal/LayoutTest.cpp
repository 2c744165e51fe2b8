// Where the presenter puts a sheet's windows in cells, which of them Tab
// visits, and how a message box is laid out: no terminal needed.
#include <algorithm>

#include "TestDialogs.h"
#include "terminal/Columns.h"
#include "terminal/Layout.h"
#include "windowing/Window.h"

namespace termtest {
namespace {

using qzterm::CellItem;
using qzterm::CellKind;
using qzterm::DialogLayout;

const CellItem* ItemOf(const DialogLayout& layout, HWND hWnd)
{
    for (const CellItem& item : layout.items)
        if (item.hwnd == hWnd)
            return &item;
    return nullptr;
}

using LayoutTest = SheetTest;

TEST_F(LayoutTest, ASheetsPageSitsUnderItsTabsAQuarterColumnAndAnEighthRowADialogUnit)
{
    const DialogLayout layout = qzterm::LayoutDialog(&sheet);
    EXPECT_EQ(layout.caption, "Station X");
    EXPECT_EQ(layout.tabs, (std::vector<std::string>{ "First", "Second" }));
    EXPECT_EQ(layout.activeTab, 0);
    // 200 x 128 units (the page and the button row) within borders, and
    // the tab row.
    EXPECT_EQ(layout.width, 50 + 2);
    EXPECT_EQ(layout.height, 16 + 3);

    struct Place {
        HWND hwnd;
        CellKind kind;
        int row, col, width;
        const char* text;
    };
    // One-row controls sit on the row through their middle, so a label and
    // the taller edit beside it share one; frames cover every row they touch.
    const Place places[] = {
        { Control(kCheck), CellKind::CheckBox, 2 + 1, 1 + 2, 20, "Tick me" },
        { Control(kLabel), CellKind::Static, 2 + 3, 1 + 2, 7, "Name:" },
        { Control(kName), CellKind::Edit, 2 + 3, 1 + 10, 25, "" },
        { Control(kList), CellKind::ListBox, 2 + 6, 1 + 2, 20, "" },
        { Control(kPress), CellKind::PushButton, 2 + 7, 1 + 30, 12, "Press" },
        { Control(kGroup), CellKind::GroupBox, 2 + 0, 1 + 1, 47, "Group" },
        { SheetButton(IDOK), CellKind::PushButton, 2 + 14, 1 + 21, 12, "OK" },
    };
    for (const Place& place : places) {
        const CellItem* item = ItemOf(layout, place.hwnd);
        ASSERT_NE(item, nullptr) << place.text;
        EXPECT_EQ(item->kind, place.kind) << place.text;
        EXPECT_EQ(item->row, place.row) << place.text;
        EXPECT_EQ(item->col, place.col) << place.text;
        EXPECT_EQ(item->width, place.width) << place.text;
        EXPECT_EQ(item->text, place.text);
    }
    EXPECT_EQ(ItemOf(layout, Control(kGroup))->height, 12);
    const CellItem* list = ItemOf(layout, Control(kList));
    EXPECT_EQ(list->height, 6);
    EXPECT_EQ(list->lines, kLines);
    EXPECT_EQ(list->selected, -1);
}

TEST_F(LayoutTest, TabVisitsThePageFirstThenTheSheetsButtonsAndSkipsWhatCannotTakeInput)
{
    EXPECT_EQ(qzterm::TabOrder(qzterm::LayoutDialog(&sheet)),
              (std::vector<HWND>{ Control(kCheck), Control(kName), Control(kFixed), Control(kList), Control(kPress),
                                  SheetButton(IDOK), SheetButton(IDCANCEL) }));
    EnableWindow(Control(kCheck), FALSE);
    ShowWindow(Control(kName), SW_HIDE);
    const DialogLayout layout = qzterm::LayoutDialog(&sheet);
    EXPECT_EQ(qzterm::TabOrder(layout), (std::vector<HWND>{ Control(kFixed), Control(kList), Control(kPress),
                                                             SheetButton(IDOK), SheetButton(IDCANCEL) }));
    // Disabled is still drawn, dimmed; hidden is not drawn at all.
    ASSERT_NE(ItemOf(layout, Control(kCheck)), nullptr);
    EXPECT_FALSE(ItemOf(layout, Control(kCheck))->enabled);
    EXPECT_EQ(ItemOf(layout, Control(kName)), nullptr);
}

TEST_F(LayoutTest, DialogsOpenedFromThePageAreNotDrawnAsItsControls)
{
    const size_t alone = qzterm::LayoutDialog(&sheet).items.size();
    // Both have the page for parent, as the connection sheet and its edit
    // dialog have.
    CDialog popup;
    ASSERT_TRUE(popup.Create(kPopup, &first));
    TestPage innerPage(kSecond);
    CPropertySheet inner("Inner", &first);
    inner.AddPage(&innerPage);
    ASSERT_TRUE(inner.Create(&first));

    const DialogLayout layout = qzterm::LayoutDialog(&sheet);
    EXPECT_EQ(layout.items.size(), alone);
    EXPECT_EQ(ItemOf(layout, popup.m_hWnd), nullptr);
    EXPECT_EQ(ItemOf(layout, inner.m_hWnd), nullptr);
    EXPECT_EQ(qzterm::LayoutDialog(&popup).items.size(), 2u);
    inner.DestroyWindow();
    popup.DestroyWindow();
}

TEST_F(LayoutTest, MnemonicMarksGoFromLabelsButNotFromWhatWasTyped)
{
    EXPECT_EQ(qzterm::StripMnemonic("&Select..."), "Select...");
    EXPECT_EQ(qzterm::StripMnemonic("R&&D"), "R&D");
    SetWindowTextA(Control(kName), "R&D");
    EXPECT_EQ(ItemOf(qzterm::LayoutDialog(&sheet), Control(kName))->text, "R&D");
}

struct BoxCase {
    UINT type;
    std::vector<int> buttons;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << "type " << c.type; }

class BoxButtonsTest : public testing::TestWithParam<BoxCase> {};

TEST_P(BoxButtonsTest, TheBoxTypeGivesItsButtons)
{
    const qzterm::BoxLayout box = qzterm::LayoutMessageBox("Text", "Caption", GetParam().type, 98);
    std::vector<int> ids;
    for (const qzterm::BoxButton& button : box.buttons)
        ids.push_back(button.id);
    EXPECT_EQ(ids, GetParam().buttons);
}

INSTANTIATE_TEST_SUITE_P(Types, BoxButtonsTest,
                         testing::Values(BoxCase{ MB_OK | MB_ICONEXCLAMATION, { IDOK } },
                                         BoxCase{ MB_OKCANCEL, { IDOK, IDCANCEL } },
                                         BoxCase{ MB_YESNO | MB_ICONQUESTION, { IDYES, IDNO } }));

TEST(BoxLayoutTest, TextStaysOnOneLineWhenItFitsAndBreaksBetweenWordsWhenNot)
{
    const std::string sentence = "If you want to add a barometer, you must specify a connection.";
    const qzterm::BoxLayout wide = qzterm::LayoutMessageBox(sentence.c_str(), "Error", MB_OK, 98);
    EXPECT_EQ(wide.lines, std::vector<std::string>{ sentence });
    EXPECT_LE(wide.width, 98);

    const qzterm::BoxLayout narrow = qzterm::LayoutMessageBox(sentence.c_str(), "Error", MB_OK, 30);
    EXPECT_LE(narrow.width, 30);
    EXPECT_GT(narrow.lines.size(), 2u);
    std::string joined;
    for (const std::string& line : narrow.lines) {
        EXPECT_LE(line.size(), 30u - 6u) << line;
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, sentence);
    EXPECT_EQ(narrow.height, static_cast<int>(narrow.lines.size()) + 5);
}

// Station names and texts may hold letters of several bytes: widths and cuts
// count columns, never split a letter, and stray bytes take a column each.
struct ColumnCase {
    const char* text;
    int columns;
    int keep;
    const char* leading;  // LeadingColumns(text, keep)
    const char* dropped;  // DropColumns(text, keep)
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.text; }

class ColumnsTest : public testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnsTest, CountsAndCutsByColumns)
{
    const ColumnCase& c = GetParam();
    EXPECT_EQ(qzterm::TextColumns(c.text), c.columns);
    EXPECT_EQ(qzterm::LeadingColumns(c.text, c.keep), c.leading);
    EXPECT_EQ(qzterm::DropColumns(c.text, c.keep), c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Texts, ColumnsTest,
                         testing::Values(ColumnCase{ "North", 5, 2, "No", "rth" },
                                         ColumnCase{ "\xc3\x85lesund", 7, 1, "\xc3\x85", "lesund" },
                                         ColumnCase{ "T\xc3\xb8rshavn", 8, 2, "T\xc3\xb8", "rshavn" },
                                         ColumnCase{ "\xe2\x82\xac" "5", 2, 1, "\xe2\x82\xac", "5" },
                                         ColumnCase{ "\xf0\x9d\x90\x80x", 2, 1, "\xf0\x9d\x90\x80", "x" },
                                         // a lead byte whose letter is cut off, and a lone continuation byte
                                         ColumnCase{ "ab\xc3", 3, 3, "ab\xc3", "" },
                                         ColumnCase{ "\x80z", 2, 1, "\x80", "z" },
                                         ColumnCase{ "", 0, 4, "", "" }));

TEST(BoxLayoutTest, LettersOfSeveralBytesAreMeasuredAndBrokenByColumns)
{
    // 24 columns of text fit a 30-column box; in bytes it would be 30.
    const std::string fits = "\xc3\x85lesund \xc3\x85lesund \xc3\x85lesund";
    const qzterm::BoxLayout one = qzterm::LayoutMessageBox((fits + "\xc3\x85").c_str(), "\xc3\x85", MB_OK, 30);
    EXPECT_EQ(one.lines, std::vector<std::string>{ fits + "\xc3\x85" });
    EXPECT_EQ(one.width, 30);

    const qzterm::BoxLayout two = qzterm::LayoutMessageBox((fits + " \xc3\x85").c_str(), "E", MB_OK, 30);
    EXPECT_EQ(two.lines, (std::vector<std::string>{ fits, "\xc3\x85" }));

    // A word longer than the line is cut between letters.
    const std::string word(40, 'x');
    const qzterm::BoxLayout cut = qzterm::LayoutMessageBox(("\xc3\xb8" + word).c_str(), "E", MB_OK, 30);
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_EQ(qzterm::TextColumns(cut.lines[0]), 24);
    EXPECT_EQ(cut.lines[0].substr(0, 2), "\xc3\xb8");
}

}  // namespace
}  // namespace termtest
