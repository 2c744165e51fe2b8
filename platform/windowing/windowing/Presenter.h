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

// What a user can do to a control; each is refused (FALSE) for a control
// that is missing, hidden or disabled, as it would be for a person.
// Presses a button: an auto check box toggles, then its parent hears
// BN_CLICKED through WM_COMMAND.
BOOL ClickControl(HWND hWnd);
// Replaces an edit's text; a read-only edit refuses. The parent hears
// EN_CHANGE.
BOOL TypeText(HWND hWnd, const char* text);
// Selects the list box line with this text; the parent hears LBN_SELCHANGE.
BOOL SelectLine(HWND hWnd, const char* line);

// The control a user means by id in a modal dialog: in a sheet, the shown
// page's control first, then the sheet's own buttons.
HWND FindUserControl(CDialog* dialog, int id);
// The id of the button that confirms the dialog as it stands: IDOK, or in a
// wizard Finish or Next, whichever is shown.
int ConfirmButtonOf(CDialog* dialog);

// Plays a user's actions, in order, into whichever dialog, sheet or message
// box is open at the moment: nested ones (a sheet opened from a page's
// button) take the next actions until they end. Posted messages are handled
// between actions. A dialog still open when the actions run out is
// cancelled, and so noted.
class ScriptedPresenter : public Presenter {
public:
    enum class Kind { Tick, Type, Click, Select, Confirm, Cancel, Answer, Page };
    struct Step {
        Kind kind;
        int id = 0;
        std::string text;
    };

    ScriptedPresenter& Tick(int id) { return Add({ Kind::Tick, id, {} }); }
    ScriptedPresenter& Type(int id, std::string text) { return Add({ Kind::Type, id, std::move(text) }); }
    ScriptedPresenter& Click(int id) { return Add({ Kind::Click, id, {} }); }
    ScriptedPresenter& Select(int id, std::string line) { return Add({ Kind::Select, id, std::move(line) }); }
    ScriptedPresenter& Confirm() { return Add({ Kind::Confirm, 0, {} }); }
    ScriptedPresenter& Cancel() { return Add({ Kind::Cancel, 0, {} }); }
    // Answers the next message box with a button; without it a box gets IDOK.
    ScriptedPresenter& Answer(int button) { return Add({ Kind::Answer, button, {} }); }
    // Shows a page of an ordinary sheet, as a tab click does.
    ScriptedPresenter& Page(int index) { return Add({ Kind::Page, index, {} }); }

    int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT type) override;
    void RunModal(CDialog* dialog) override;

    bool Done() const { return m_next == m_steps.size(); }

    std::vector<HeadlessPresenter::Box> boxes;
    std::vector<std::string> dialogs;  // captions of the modal dialogs, as they opened
    std::vector<std::string> refused;  // actions the open dialog did not take
    int cancelledAtEnd = 0;

private:
    ScriptedPresenter& Add(Step step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }
    void Play(CDialog* dialog, const Step& step);

    std::vector<Step> m_steps;
    size_t m_next = 0;
};

}  // namespace qzwin
