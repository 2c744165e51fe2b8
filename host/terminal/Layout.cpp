#include "terminal/Layout.h"

#include <algorithm>
#include <cstring>

#include "terminal/Columns.h"
#include "windowing/CPropertySheet.h"
#include "windowing/Window.h"

namespace qzterm {

namespace {

constexpr int kUnitsPerColumn = 4;
constexpr int kUnitsPerRow = 8;
constexpr int kBorder = 1;
constexpr int kClassNameSize = 16;
constexpr int kBoxMargin = 2;       // cells between a box's border and its text
constexpr int kButtonSpacing = 2;   // cells between a box's buttons
constexpr UINT kBoxTypeMask = 0xF;  // the MB_ buttons, without the icon

int Columns(LONG units) { return std::max(1, static_cast<int>(units) / kUnitsPerColumn); }
// A frame holds the whole of its last, partly covered cell.
int ColumnsCovering(LONG units) { return static_cast<int>((units + kUnitsPerColumn - 1) / kUnitsPerColumn); }
int RowsCovering(LONG units) { return static_cast<int>((units + kUnitsPerRow - 1) / kUnitsPerRow); }

std::string ClassOf(HWND hWnd)
{
    char name[kClassNameSize] = {};
    GetClassNameA(hWnd, name, sizeof name);
    return name;
}

std::string TextOf(HWND hWnd)
{
    const int length = GetWindowTextLengthA(hWnd);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetWindowTextA(hWnd, text.data(), length + 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::vector<std::string> ListLines(HWND hWnd, int& selected)
{
    std::vector<std::string> lines;
    const LRESULT count = SendMessage(hWnd, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessage(hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::string line(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
        SendMessage(hWnd, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line.data()));
        line.resize(std::strlen(line.c_str()));
        lines.push_back(std::move(line));
    }
    selected = static_cast<int>(SendMessage(hWnd, LB_GETCURSEL, 0, 0));
    return lines;
}

CellKind KindOf(const std::string& className, DWORD style)
{
    if (className == "button") {
        switch (style & BS_TYPEMASK) {
        case BS_GROUPBOX:
            return CellKind::GroupBox;
        case BS_AUTOCHECKBOX:
            return CellKind::CheckBox;
        default:
            return CellKind::PushButton;
        }
    }
    if (className == "edit")
        return CellKind::Edit;
    if (className == "listbox")
        return CellKind::ListBox;
    return CellKind::Static;
}

struct Origin {
    LONG x, y;       // dialog units from the frame's content corner
    int contentTop;  // the row the content starts on
    bool enabled;    // the page the controls sit on takes input
};

CellItem ItemOf(HWND hWnd, const Origin& origin)
{
    CellItem item;
    item.hwnd = hWnd;
    const DWORD style = GetWindowStyle(hWnd);
    item.kind = KindOf(ClassOf(hWnd), style);
    RECT rect{};
    GetWindowRect(hWnd, &rect);
    const LONG top = origin.y + rect.top, bottom = origin.y + rect.bottom;
    if (item.kind == CellKind::GroupBox || item.kind == CellKind::ListBox) {
        // A frame covers every row its rectangle touches.
        item.row = origin.contentTop + static_cast<int>(top) / kUnitsPerRow;
        item.height = std::max(1, static_cast<int>(bottom - 1) / kUnitsPerRow - static_cast<int>(top) / kUnitsPerRow + 1);
    } else {
        // One row, the one through the control's middle: a 12-unit edit and
        // its 8-unit label, centred on each other, share it.
        item.row = origin.contentTop + static_cast<int>((top + bottom) / 2) / kUnitsPerRow;
        item.height = 1;
    }
    item.col = kBorder + static_cast<int>(origin.x + rect.left) / kUnitsPerColumn;
    item.width = Columns(rect.right - rect.left);
    // An edit shows what was typed, marks and all.
    item.text = item.kind == CellKind::Edit ? TextOf(hWnd) : StripMnemonic(TextOf(hWnd));
    item.enabled = origin.enabled && IsWindowEnabled(hWnd);
    const bool takesInput = item.kind != CellKind::Static && item.kind != CellKind::GroupBox;
    item.focusable = item.enabled && takesInput && (style & WS_TABSTOP) != 0;
    if (item.kind == CellKind::CheckBox)
        item.checked = SendMessage(hWnd, BM_GETCHECK, 0, 0) != 0;
    if (item.kind == CellKind::Edit)
        item.readOnly = (style & ES_READONLY) != 0;
    if (item.kind == CellKind::ListBox)
        item.lines = ListLines(hWnd, item.selected);
    return item;
}

// A dialog or sheet opened from this one is a window of its own, though its
// parent is this one.
bool IsOwnWindow(HWND hWnd) { return (GetWindowStyle(hWnd) & WS_POPUP) != 0 || ClassOf(hWnd) == "sheet"; }

// A page's controls come before its sheet's buttons, as a user tabs.
void Collect(HWND parent, const Origin& origin, std::vector<CellItem>& items)
{
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child) || ClassOf(child) != "dialog" || IsOwnWindow(child))
            continue;
        RECT rect{};
        GetWindowRect(child, &rect);
        Collect(child, { origin.x + rect.left, origin.y + rect.top, origin.contentTop,
                         origin.enabled && IsWindowEnabled(child) },
                items);
    }
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child) && ClassOf(child) != "dialog" && !IsOwnWindow(child))
            items.push_back(ItemOf(child, origin));
}

std::vector<std::string> Wrap(const std::string& text, size_t width)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string rest = text.substr(start, end - start);
        while (TextColumns(rest) > static_cast<int>(width)) {
            // A line breaks at the last space that fits, or a space just
            // after the full width; a word longer than the line is cut.
            size_t fits = LeadingColumns(rest, static_cast<int>(width)).size();
            if (fits == 0)
                fits = std::min(rest.size(), LeadingColumns(rest, 2).size());  // a wide letter in one column
            size_t cut = rest.rfind(' ', fits);
            if (cut == std::string::npos || cut == 0)
                cut = fits;
            lines.push_back(rest.substr(0, cut));
            rest.erase(0, cut < rest.size() && rest[cut] == ' ' ? cut + 1 : cut);
        }
        lines.push_back(rest);
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string StripMnemonic(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

DialogLayout LayoutDialog(CDialog* dialog)
{
    DialogLayout layout;
    if (!dialog || !IsWindow(dialog->m_hWnd))
        return layout;
    const HWND top = dialog->m_hWnd;
    layout.caption = StripMnemonic(TextOf(top));
    if (auto* sheet = dynamic_cast<CPropertySheet*>(dialog)) {
        for (int i = 0; i < sheet->GetPageCount(); ++i) {
            CPropertyPage* page = sheet->GetPage(i);
            const DialogTemplate* tpl = page->GetTemplate();
            if (!tpl)
                tpl = AfxFindDialogTemplate(page->GetTemplateId());
            layout.tabs.push_back(StripMnemonic(page->m_hWnd ? TextOf(page->m_hWnd) : tpl ? tpl->caption : ""));
        }
        layout.activeTab = sheet->GetActiveIndex();
    }
    const int contentTop = kBorder + (layout.tabs.empty() ? 0 : 1);
    RECT rect{};
    GetWindowRect(top, &rect);
    layout.width = ColumnsCovering(rect.right - rect.left) + 2 * kBorder;
    layout.height = RowsCovering(rect.bottom - rect.top) + contentTop + kBorder;
    Collect(top, { 0, 0, contentTop, true }, layout.items);
    return layout;
}

std::vector<HWND> TabOrder(const DialogLayout& layout)
{
    std::vector<HWND> order;
    for (const CellItem& item : layout.items)
        if (item.focusable)
            order.push_back(item.hwnd);
    return order;
}

BoxLayout LayoutMessageBox(const char* text, const char* caption, UINT type, int maxWidth)
{
    BoxLayout box;
    box.caption = caption ? caption : "";
    switch (type & kBoxTypeMask) {
    case MB_OKCANCEL:
        box.buttons = { { IDOK, "OK" }, { IDCANCEL, "Cancel" } };
        break;
    case MB_YESNO:
        box.buttons = { { IDYES, "Yes" }, { IDNO, "No" } };
        break;
    default:
        box.buttons = { { IDOK, "OK" } };
        break;
    }
    const int inner = std::max(1, maxWidth - 2 * (kBorder + kBoxMargin));
    box.lines = Wrap(text ? text : "", static_cast<size_t>(inner));
    int widest = TextColumns(box.caption) + kBoxMargin;
    for (const std::string& line : box.lines)
        widest = std::max(widest, TextColumns(line));
    int row = -kButtonSpacing;
    for (const BoxButton& button : box.buttons)
        row += TextColumns(button.text) + 4 + kButtonSpacing;  // "< text >"
    widest = std::max(widest, row);
    box.width = std::min(maxWidth, widest + 2 * (kBorder + kBoxMargin));
    // Border, a blank row, the text, a blank row, the buttons, border.
    box.height = static_cast<int>(box.lines.size()) + 5;
    return box;
}

}  // namespace qzterm
