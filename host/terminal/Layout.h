// Where a dialog's windows fall in character cells. A dialog unit is a
// quarter of a column across and an eighth of a row down. Nothing here
// touches the terminal, so the layout can be checked without one.
#pragma once

#include <string>
#include <vector>

#include "windowing/Types.h"

class CDialog;

namespace qzterm {

enum class CellKind { CheckBox, PushButton, Edit, Static, GroupBox, ListBox };

struct CellItem {
    HWND hwnd = nullptr;
    CellKind kind = CellKind::Static;
    // Cells from the frame's top-left corner, which is the border.
    int row = 0, col = 0;
    int width = 1, height = 1;
    std::string text;  // without mnemonic marks
    bool enabled = true;
    bool focusable = false;  // visible, enabled, a tab stop that takes input
    bool checked = false;
    bool readOnly = false;
    std::vector<std::string> lines;  // a list box's
    int selected = -1;
};

struct DialogLayout {
    std::string caption;
    int width = 0, height = 0;  // the frame, borders included
    // A sheet's page captions on the row under the top border; empty for a
    // plain dialog.
    std::vector<std::string> tabs;
    int activeTab = -1;
    // In tab order: a sheet's shown page first, then the sheet's buttons.
    std::vector<CellItem> items;
};

DialogLayout LayoutDialog(CDialog* dialog);

// The items that Tab visits, in order.
std::vector<HWND> TabOrder(const DialogLayout& layout);

// A message box: its text broken into lines that fit, and its buttons.
struct BoxButton {
    int id;
    std::string text;
};
struct BoxLayout {
    std::string caption;
    std::vector<std::string> lines;
    std::vector<BoxButton> buttons;
    int width = 0, height = 0;
};

// maxWidth is the widest frame the screen holds.
BoxLayout LayoutMessageBox(const char* text, const char* caption, UINT type, int maxWidth);

// "&Select..." reads "Select..."; "&&" is one '&'.
std::string StripMnemonic(const std::string& text);

}  // namespace qzterm
