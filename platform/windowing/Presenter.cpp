#include "windowing/Presenter.h"

#include "windowing/CDialog.h"
#include "windowing/MessageLoop.h"

namespace qzwin {
namespace {
thread_local Presenter* t_presenter = nullptr;
}  // namespace

void Presenter::RunModal(CDialog* dialog)
{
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
    thread_local HeadlessPresenter headless;
    return t_presenter ? t_presenter : &headless;
}

void ClickControl(HWND hWnd)
{
    if (!IsWindow(hWnd) || !IsWindowEnabled(hWnd))
        return;
    if ((GetWindowStyle(hWnd) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        const LRESULT checked = SendMessage(hWnd, BM_GETCHECK, 0, 0);
        SendMessage(hWnd, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    const HWND parent = GetParent(hWnd);
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hWnd)), BN_CLICKED),
                reinterpret_cast<LPARAM>(hWnd));
}

}  // namespace qzwin
