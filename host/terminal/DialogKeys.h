// What a key does to the dialog or message box in front. Dialogs are acted
// on through the windowing library's user actions, so a page behaves as it
// does for any other presenter.
#pragma once

#include "terminal/Layout.h"

class CDialog;

namespace qzterm {

// Keeps focus on a control that Tab visits: one that went away, hid or
// was disabled hands it to the next.
void FixFocus(const DialogLayout& layout, HWND& focus);

// Tab, Shift-Tab, Space, Enter, Esc (or Ctrl-C), Backspace, typing, Up and
// Down, Page Up and Page Down (an ordinary sheet's pages).
void DialogKey(CDialog* dialog, const DialogLayout& layout, HWND& focus, int key);

// The button a key answers the box with, or 0 while it stays open.
int BoxKey(const BoxLayout& box, int& focusedButton, int key);

}  // namespace qzterm
