/*
 * Decides how message boxes and modal dialogs are answered: by pumping messages, by cancelling at
 * once or by a script. Each thread has its own presenter, with a headless one as fallback.
 * ClickControl, TypeText and SelectLine act as a user would: they refuse a control that is hidden,
 * disabled or of another class, and otherwise change it and notify its parent. ScriptedPresenter
 * plays its steps through them, and nested dialogs and boxes draw on the same list through m_next.
 */
#include "windowing/Presenter.h"

#include <cstring>

#include "WindowSystem.h"

#include "windowing/CDialog.h"
#include "windowing/CPropertySheet.h"
#include "windowing/MessageLoop.h"
#include "windowing/Window.h"

namespace qzwin {
namespace {
thread_local Presenter* t_presenter = nullptr;
}  // namespace

void Presenter::RunModal(CDialog* dialog)
{
    // A false result from PumpMessage also ends the loop, so the dialog may still be open on
    // return.
    while (!dialog->IsEnded() && PumpMessage(INFINITE)) {
    }
}

int HeadlessPresenter::ShowMessageBox(CWnd*, const char* text, const char* caption, UINT type)
{
    boxes.push_back({ text ? text : "", caption ? caption : "", type });
    if (answers.empty())
        return IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

void HeadlessPresenter::RunModal(CDialog* dialog)
{
    // Nobody is there to answer.
    dialog->EndDialog(IDCANCEL);
}

void SetPresenter(Presenter* presenter) { t_presenter = presenter; }

Presenter* GetPresenter()
{
    // Made at the thread's first call and kept until the thread ends, so the result is never null.
    thread_local HeadlessPresenter headless;
    return t_presenter ? t_presenter : &headless;
}

namespace {

bool Usable(HWND hWnd) { return IsWindow(hWnd) && IsWindowEnabled(hWnd) && IsWindowVisible(hWnd); }

bool IsClass(HWND hWnd, const char* name)
{
    char buffer[16];
    GetClassNameA(hWnd, buffer, sizeof buffer);
    return std::strcmp(buffer, name) == 0;
}

void Notify(HWND hWnd, UINT code)
{
    // Sent rather than posted, so the parent has reacted by the time the caller returns.
    SendMessage(GetParent(hWnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hWnd)), static_cast<WORD>(code)),
                reinterpret_cast<LPARAM>(hWnd));
}

}  // namespace

BOOL ClickControl(HWND hWnd)
{
    if (!Usable(hWnd) || !IsClass(hWnd, "button"))
        return FALSE;
    const DWORD type = GetWindowStyle(hWnd) & BS_TYPEMASK;
    if (type == BS_GROUPBOX)
        return FALSE;
    // The box flips before the parent is told, so a BN_CLICKED handler already reads the new
    // state.
    if (type == BS_AUTOCHECKBOX) {
        const LRESULT checked = SendMessage(hWnd, BM_GETCHECK, 0, 0);
        SendMessage(hWnd, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    Notify(hWnd, BN_CLICKED);
    return TRUE;
}

BOOL TypeText(HWND hWnd, const char* text)
{
    if (!Usable(hWnd) || !IsClass(hWnd, "edit") || (GetWindowStyle(hWnd) & ES_READONLY))
        return FALSE;
    SetWindowTextA(hWnd, text);
    Notify(hWnd, EN_CHANGE);
    return TRUE;
}

BOOL SelectLine(HWND hWnd, const char* line)
{
    if (!Usable(hWnd) || !IsClass(hWnd, "listbox") || !line)
        return FALSE;
    std::string text;
    // ListBoxLine fails past the last line, which ends the search; of equal lines the first is
    // chosen.
    for (int i = 0; detail::ListBoxLine(hWnd, i, text); ++i) {
        if (text == line) {
            SendMessage(hWnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
            Notify(hWnd, LBN_SELCHANGE);
            return TRUE;
        }
    }
    return FALSE;
}

HWND FindUserControl(CDialog* dialog, int id)
{
    if (!dialog || !dialog->m_hWnd)
        return nullptr;
    // On a sheet the active page is searched before the sheet's own button row, so a page's
    // control wins if both use the id.
    if (auto* sheet = dynamic_cast<CPropertySheet*>(dialog)) {
        if (CPropertyPage* page = sheet->GetActivePage())
            if (const HWND control = GetDlgItem(page->m_hWnd, id))
                return control;
    }
    return GetDlgItem(dialog->m_hWnd, id);
}

int ConfirmButtonOf(CDialog* dialog)
{
    auto* sheet = dynamic_cast<CPropertySheet*>(dialog);
    if (!sheet || !sheet->IsWizardMode())
        return IDOK;
    const HWND finish = GetDlgItem(sheet->m_hWnd, ID_WIZFINISH);
    // A wizard shows Finish instead of Next on its last page, so its visibility tells which button
    // confirms.
    return IsWindowVisible(finish) ? ID_WIZFINISH : ID_WIZNEXT;
}

int ScriptedPresenter::ShowMessageBox(CWnd*, const char* text, const char* caption, UINT type)
{
    boxes.push_back({ text ? text : "", caption ? caption : "", type });
    // An answer is used up just when it is the next step; otherwise that step waits and the box
    // gets IDOK.
    if (m_next < m_steps.size() && m_steps[m_next].kind == Kind::Answer)
        return m_steps[m_next++].id;
    return IDOK;
}

void ScriptedPresenter::RunModal(CDialog* dialog)
{
    CString caption;
    dialog->GetWindowText(caption);
    dialogs.emplace_back(static_cast<const char*>(caption));
    // Posted work, such as the button change from SetWizardButtons, must be done before a step
    // looks at the controls.
    RunUntilIdle();
    while (!dialog->IsEnded() && m_next < m_steps.size()) {
        // Copied and counted before it is played, because playing it may open a box or another
        // dialog that takes the steps after it.
        const Step step = m_steps[m_next++];
        Play(dialog, step);
        if (!dialog->IsEnded())
            RunUntilIdle();
    }
    if (!dialog->IsEnded()) {
        ++cancelledAtEnd;
        dialog->EndDialog(IDCANCEL);
    }
}

void ScriptedPresenter::Play(CDialog* dialog, const Step& step)
{
    BOOL taken = FALSE;
    switch (step.kind) {
    case Kind::Tick:
    case Kind::Click:
        taken = ClickControl(FindUserControl(dialog, step.id));
        break;
    case Kind::Type:
        taken = TypeText(FindUserControl(dialog, step.id), step.text.c_str());
        break;
    case Kind::Select:
        taken = SelectLine(FindUserControl(dialog, step.id), step.text.c_str());
        break;
    case Kind::Confirm: {
        const int button = ConfirmButtonOf(dialog);
        const HWND control = FindUserControl(dialog, button);
        // A plain dialog may have no OK button of its own; Enter still
        // confirms it.
        if (control) {
            taken = ClickControl(control);
        } else {
            dialog->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button), BN_CLICKED), 0);
            taken = TRUE;
        }
        break;
    }
    case Kind::Cancel:
        dialog->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        taken = TRUE;
        break;
    case Kind::Page:
        if (auto* sheet = dynamic_cast<CPropertySheet*>(dialog))
            taken = !sheet->IsWizardMode() && sheet->SetActivePage(step.id);
        break;
    case Kind::Answer:
        break;  // no box is open
    }
    // A step that found no usable target is noted as kind and id, so kind 2 on control 40 gives
    // "2:40".
    if (!taken)
        refused.push_back(std::to_string(static_cast<int>(step.kind)) + ":" + std::to_string(step.id));
}

}  // namespace qzwin
