// A presenter that shows the windowing library's dialogs, property sheets
// and message boxes on a character terminal and lets a person work them
// with the keyboard. Between keys it handles the thread's messages, so
// timers and posted data go on while a dialog is open. Nested dialogs are
// drawn over the one below.
//
// Keys: Tab and Shift-Tab move, Space ticks a box or presses a button,
// Enter presses the focused button or confirms, Esc (or Ctrl-C) cancels,
// typing and Backspace edit, Up and Down move in a list, Page Up and Page
// Down turn an ordinary sheet's pages.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "windowing/Presenter.h"

namespace qzterm {

class TerminalPresenter final : public qzwin::Presenter {
public:
    TerminalPresenter();
    TerminalPresenter(const TerminalPresenter&) = delete;
    TerminalPresenter& operator=(const TerminalPresenter&) = delete;
    // Gives the terminal back.
    ~TerminalPresenter() override;

    // Takes the terminal on these streams; termType null means $TERM.
    // False with the reason. Until it is open, dialogs end at once with
    // IDCANCEL and message boxes get their last button.
    bool Open(FILE* in, FILE* out, std::string& error, const char* termType = nullptr);
    // Restores the terminal as it was before Open.
    void Close();
    bool IsOpen() const;

    // A line of news under the dialogs; safe from any thread.
    void SetStatus(const std::string& text);

    int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT type) override;
    void RunModal(CDialog* dialog) override;

    // What the screen shows, a string a row (for tests).
    std::vector<std::string> ScreenText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qzterm
