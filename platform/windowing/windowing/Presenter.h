// What a person sees goes through the thread's presenter: message boxes and
// modal dialogs. The default presenter is headless: it records every box
// and answers it, and ends modal dialogs at once with IDCANCEL.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "windowing/Types.h"

class CWnd;
class CDialog;

namespace qzwin {

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT type) = 0;
    // Runs until the dialog has ended; the default pumps the thread's
    // messages, so timers and posted data keep flowing.
    virtual void RunModal(CDialog* dialog);
};

class HeadlessPresenter : public Presenter {
public:
    struct Box {
        std::string text;
        std::string caption;
        UINT type;
    };

    int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT type) override;
    void RunModal(CDialog* dialog) override;

    std::vector<Box> boxes;
    std::deque<int> answers;  // IDOK when empty
};

// The calling thread's presenter; null restores the thread's headless one.
void SetPresenter(Presenter* presenter);
Presenter* GetPresenter();

// Presses a control as a user would: an auto check box toggles, then its
// parent hears BN_CLICKED through WM_COMMAND.
void ClickControl(HWND hWnd);

}  // namespace qzwin
