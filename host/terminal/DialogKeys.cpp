/*
 * Turns a curses key into an action on a dialog or a new state for a message box. For a dialog,
 * the key is judged against the kind of the focused item in the layout, then either moves the
 * caller's focus handle or acts on the real window through the qzwin calls and WM_COMMAND. The
 * layout is a snapshot that nothing here updates, so a caller needs a fresh one, and FixFocus on
 * it, once a key has changed the controls. A message box has no windows here: its state is the
 * caller's button index, and its answer is the return value.
 */
#include "terminal/DialogKeys.h"

#include <curses.h>

#include <algorithm>
#include <cctype>

#include "windowing/CPropertySheet.h"
#include "windowing/Presenter.h"
#include "windowing/Window.h"

namespace qzterm {

namespace {

constexpr int kEscape = 27;
constexpr int kCtrlC = 3;
constexpr int kCtrlH = 8;
constexpr int kDelete = 127;
constexpr int kFirstPrintable = 0x20;
constexpr int kLastPrintable = 0x7e;
// Bytes of UTF-8 letters come one key each, below the keypad's codes.
constexpr int kFirstTextByte = 0x80;
constexpr int kLastTextByte = 0xff;

bool IsTextKey(int key)
{
    return (key >= kFirstPrintable && key <= kLastPrintable) || (key >= kFirstTextByte && key <= kLastTextByte);
}

bool IsEnter(int key) { return key == '\r' || key == '\n' || key == KEY_ENTER; }
bool IsCancel(int key) { return key == kEscape || key == kCtrlC; }
bool IsBackspace(int key) { return key == KEY_BACKSPACE || key == kDelete || key == kCtrlH; }

const CellItem* Find(const DialogLayout& layout, HWND hWnd)
{
    for (const CellItem& item : layout.items)
        if (item.hwnd == hWnd)
            return &item;
    return nullptr;
}

// Moves along the tab order and wraps at both ends. A focus that is not in the order goes to the
// first control, whatever the step.
void MoveFocus(const DialogLayout& layout, HWND& focus, int step)
{
    const std::vector<HWND> order = TabOrder(layout);
    if (order.empty())
        return;
    const auto at = std::find(order.begin(), order.end(), focus);
    const int count = static_cast<int>(order.size());
    const int index = at == order.end() ? 0 : static_cast<int>(at - order.begin()) + step;
    // The remainder of a negative index is negative in C++, hence the added count: from index 0 of
    // 3, step -1 gives (-1 + 3) % 3 = 2.
    focus = order[static_cast<size_t>((index % count + count) % count)];
}

// Unlike Tab, this stops at the ends of the list. With nothing selected, either arrow picks the
// first line, and an unchanged selection sends nothing to the control.
void StepList(const CellItem& list, int step)
{
    if (list.lines.empty())
        return;
    const int last = static_cast<int>(list.lines.size()) - 1;
    const int next = list.selected < 0 ? 0 : std::clamp(list.selected + step, 0, last);
    if (next != list.selected)
        qzwin::SelectLine(list.hwnd, list.lines[static_cast<size_t>(next)].c_str());
}

void Command(CDialog* dialog, int id) { dialog->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }

// As a dialog's default button does; a dialog without one is confirmed all
// the same.
void Confirm(CDialog* dialog)
{
    const int button = qzwin::ConfirmButtonOf(dialog);
    if (const HWND control = qzwin::FindUserControl(dialog, button))
        qzwin::ClickControl(control);
    else
        Command(dialog, button);
}

// Pages wrap round: back from page 0 of 3 gives (0 - 1 + 3) % 3 = 2. A wizard is left alone, so
// these keys cannot skip its steps.
void TurnPage(CDialog* dialog, int step)
{
    auto* sheet = dynamic_cast<CPropertySheet*>(dialog);
    if (!sheet || sheet->IsWizardMode())
        return;
    const int count = sheet->GetPageCount();
    if (count > 1)
        sheet->SetActivePage((sheet->GetActiveIndex() + step + count) % count);
}

void EditKey(HWND edit, int key)
{
    // The edit's own text: the shown one had its mnemonic marks taken out.
    const int length = GetWindowTextLengthA(edit);
    // The extra byte is for the terminating null that GetWindowTextA writes; the resize below
    // drops it again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetWindowTextA(edit, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    if (IsBackspace(key)) {
        if (text.empty())
            return;
        // A letter of several bytes goes whole: its continuation bytes
        // (10xxxxxx), then its lead byte.
        while (text.size() > 1 && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        // For "é" (C3 A9) the loop removed A9 and this removes C3. The loop stops at one byte, so
        // there is always one left to take here.
        text.pop_back();
    } else {
        text += static_cast<char>(key);
    }
    qzwin::TypeText(edit, text.c_str());
}

}  // namespace

void FixFocus(const DialogLayout& layout, HWND& focus)
{
    const std::vector<HWND> order = TabOrder(layout);
    if (order.empty()) {
        focus = nullptr;
        return;
    }
    if (std::find(order.begin(), order.end(), focus) != order.end())
        return;
    // The next one Tab would reach from where the focus was.
    const auto lost = std::find_if(layout.items.begin(), layout.items.end(),
                                   [&](const CellItem& item) { return item.hwnd == focus; });
    // The search is over all items, since a control that was disabled is still listed there but no
    // longer in the tab order. One that is gone altogether, or has no focusable item after it,
    // falls through to the first in the order.
    if (lost != layout.items.end()) {
        for (auto it = lost + 1; it != layout.items.end(); ++it) {
            if (it->focusable) {
                focus = it->hwnd;
                return;
            }
        }
    }
    focus = order.front();
}

void DialogKey(CDialog* dialog, const DialogLayout& layout, HWND& focus, int key)
{
    const CellItem* item = Find(layout, focus);
    const CellKind kind = item ? item->kind : CellKind::Static;
    const bool pressable = item && (kind == CellKind::CheckBox || kind == CellKind::PushButton);
    const bool editable = item && kind == CellKind::Edit && !item->readOnly;
    switch (key) {
    case '\t':
        MoveFocus(layout, focus, 1);
        return;
    case KEY_BTAB:
        MoveFocus(layout, focus, -1);
        return;
    case KEY_DOWN:
    case KEY_UP:
        if (item && kind == CellKind::ListBox)
            StepList(*item, key == KEY_DOWN ? 1 : -1);
        else
            MoveFocus(layout, focus, key == KEY_DOWN ? 1 : -1);
        return;
    case KEY_NPAGE:
    case KEY_PPAGE:
        TurnPage(dialog, key == KEY_NPAGE ? 1 : -1);
        return;
    // On anything but a check box or button, a space goes on to the end of the function, where an
    // edit takes it as text.
    case ' ':
        if (pressable) {
            qzwin::ClickControl(focus);
            return;
        }
        break;
    default:
        break;
    }
    // Enter presses only a focused push button; on a check box, list or edit it confirms the
    // dialog.
    if (IsEnter(key)) {
        if (item && kind == CellKind::PushButton)
            qzwin::ClickControl(focus);
        else
            Confirm(dialog);
        return;
    }
    if (IsCancel(key)) {
        Command(dialog, IDCANCEL);
        return;
    }
    if (editable && (IsBackspace(key) || IsTextKey(key)))
        EditKey(focus, key);
}

int BoxKey(const BoxLayout& box, int& focusedButton, int key)
{
    const int count = static_cast<int>(box.buttons.size());
    // A box without buttons could never be answered, so any key closes it as OK.
    if (count == 0)
        return IDOK;
    if (key == '\t' || key == KEY_RIGHT) {
        focusedButton = (focusedButton + 1) % count;
        return 0;
    }
    if (key == KEY_BTAB || key == KEY_LEFT) {
        focusedButton = (focusedButton + count - 1) % count;
        return 0;
    }
    if (IsEnter(key) || key == ' ')
        return box.buttons[static_cast<size_t>(std::clamp(focusedButton, 0, count - 1))].id;
    if (IsCancel(key)) {
        // A question without Cancel wants its answer.
        for (const BoxButton& button : box.buttons)
            if (button.id == IDCANCEL)
                return IDCANCEL;
        // A lone button is the only possible answer, so Esc gives it; a Yes/No box stays open.
        return count == 1 ? box.buttons.front().id : 0;
    }
    // A label's first letter answers in either case, so "y" picks Yes; the first match wins. The
    // range check keeps keypad codes away from tolower, which is defined only for unsigned char
    // values and EOF.
    if (key >= kFirstPrintable && key <= kLastPrintable) {
        for (const BoxButton& button : box.buttons)
            if (!button.text.empty() && std::tolower(key) == std::tolower(static_cast<unsigned char>(button.text[0])))
                return button.id;
    }
    return 0;
}

}  // namespace qzterm
