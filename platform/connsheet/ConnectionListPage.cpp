/*
 * Lists the connections under one path and keeps the name confirmed with OK. Each change goes
 * through the edit dialog or the store, after which Fill reads the list anew, so the page holds no
 * copy of its own. The buttons follow the selection, and OnOK puts the selected name in m_chosen
 * for the sheet to read.
 */
#include "ConnectionListPage.h"

#include <strings.h>

#include "ConnectionEditDlg.h"
#include "ConnectionStore.h"
#include "connsheet/ConnectionIds.h"
#include "windowing/CDataExchange.h"

using namespace connsheet;

BEGIN_MESSAGE_MAP(CConnectionListPage, CPropertyPage)
ON_BN_CLICKED(IDC_NEW, OnNew)
ON_BN_CLICKED(IDC_EDIT, OnEdit)
ON_BN_CLICKED(IDC_DELETE, OnDelete)
ON_COMMAND_CODE(LBN_SELCHANGE, IDC_CONNECTIONS, OnSelChange)
END_MESSAGE_MAP()

CConnectionListPage::CConnectionListPage(std::string path, std::string initial, std::string proposed, bool allowNone)
    : CPropertyPage(IDD_CONNECTION_LIST), m_path(std::move(path)), m_initial(std::move(initial)),
      m_proposed(std::move(proposed)), m_bAllowNone(allowNone)
{
}

// Attaches m_list to the list box; until this has run, m_list has no window to work on.
void CConnectionListPage::DoDataExchange(CDataExchange* pDX) { DDX_Control(pDX, IDC_CONNECTIONS, m_list); }

BOOL CConnectionListPage::OnInitDialog()
{
    // The base class triggers the exchange that attaches m_list, so Fill must come after it.
    CPropertyPage::OnInitDialog();
    Fill(m_initial);
    return TRUE;
}

// Resetting the list also drops the selection, so a name that matches nothing, such as an empty
// one, leaves no line selected. SetCurSel sends no LBN_SELCHANGE, hence the explicit EnableButtons
// at the end.
void CConnectionListPage::Fill(const std::string& select)
{
    m_list.ResetContent();
    for (const std::string& name : ListConnections(m_path)) {
        const int index = m_list.AddString(name.c_str());
        if (::strcasecmp(name.c_str(), select.c_str()) == 0)
            m_list.SetCurSel(index);
    }
    EnableButtons();
}

// Returns an empty string when no line is selected; callers can test for that because
// CheckConnection refuses empty names.
std::string CConnectionListPage::Selected() const
{
    CString text;
    const int index = m_list.GetCurSel();
    if (index < 0)
        return {};
    m_list.GetText(index, text);
    return static_cast<const char*>(text);
}

void CConnectionListPage::EnableButtons()
{
    const bool any = m_list.GetCurSel() >= 0;
    if (CWnd* edit = GetDlgItem(IDC_EDIT))
        edit->EnableWindow(any);
    if (CWnd* del = GetDlgItem(IDC_DELETE))
        del->EnableWindow(any);
}

void CConnectionListPage::OnSelChange() { EnableButtons(); }

void CConnectionListPage::OnNew()
{
    CConnectionEditDlg dialog(m_path, {}, m_proposed, this);
    if (dialog.DoModal() != IDOK)
        return;
    Fill(dialog.GetName());
    // Focus on the new connection, so that Enter picks it rather than
    // opening New... again.
    ::SetFocus(m_list.m_hWnd);
}

void CConnectionListPage::OnEdit()
{
    const std::string name = Selected();
    if (name.empty())
        return;
    CConnectionEditDlg dialog(m_path, name, {}, this);
    // The dialog locks the name of an existing connection, so the old name still finds the line.
    if (dialog.DoModal() == IDOK)
        Fill(name);
}

void CConnectionListPage::OnDelete()
{
    const std::string name = Selected();
    if (name.empty())
        return;
    const std::string question = "Delete the connection \"" + name + "\"?";
    if (MessageBox(question.c_str(), "Connection", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (!DeleteConnection(m_path, name))
        MessageBox("The settings store cannot be written; nothing was deleted.", "Connection", MB_OK | MB_ICONHAND);
    // Refilled after a failure too, so that the list shows what the store really holds; nothing
    // stays selected, and Edit and Delete go grey.
    Fill({});
}

void CConnectionListPage::OnOK()
{
    const std::string name = Selected();
    if (name.empty() && !m_bAllowNone) {
        MessageBox("Choose a connection, or cancel.", "Connection", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Set before the base class ends the sheet, and nowhere else, so a cancelled sheet leaves it
    // empty.
    m_chosen = name;
    CPropertyPage::OnOK();
}
