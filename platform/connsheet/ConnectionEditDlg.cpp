/*
 * Edits one connection as texts and writes it to the settings store. The constructor fills
 * m_fields, DoDataExchange carries them to and from the controls, and OnOK checks them, writes the
 * key and closes the dialog. Whoever opened the dialog can read the name from it afterwards.
 */
#include "ConnectionEditDlg.h"

#include "ConnectionStore.h"
#include "connsheet/ConnectionIds.h"
#include "kernel/Registry.h"
#include "windowing/CDataExchange.h"
#include "windowing/Window.h"

namespace connsheet {
namespace {

// DDX_Text works on a CString, so the value passes through one in both directions; when the
// controls are being filled, it simply comes back.
void Exchange(CDataExchange* pDX, int id, std::string& value)
{
    CString text(value);
    DDX_Text(pDX, id, text);
    value = static_cast<const char*>(text);
}

}  // namespace

CConnectionEditDlg::CConnectionEditDlg(const std::string& path, const std::string& name, const std::string& proposed,
                                       CWnd* pParent)
    : CDialog(IDD_CONNECTION_EDIT, pParent), m_path(path), m_bNew(name.empty())
{
    // A new connection starts from the barometer's factory line.
    LineSettings settings = Ptb220FactorySettings();
    // A failed read does not stop the edit: the reason is dropped, and OnOK checks all the values
    // anyway.
    if (!m_bNew) {
        if (Registry* key = Registry::Create((path + "\\" + name).c_str(), ARegistry::READ_ONLY, nullptr)) {
            std::string ignored;
            ReadConnection(*key, settings, ignored);
            Object::Destruct(key);
        }
    }
    m_fields = FieldsOf(m_bNew ? proposed : name, settings);
}

BOOL CConnectionEditDlg::OnInitDialog()
{
    // The base class runs DoDataExchange to fill the controls, so m_fields has to be complete
    // before this call.
    CDialog::OnInitDialog();
    // A connection keeps its name; a new name is a new connection.
    if (!m_bNew) {
        if (CWnd* name = GetDlgItem(IDC_NAME))
            name->EnableWindow(FALSE);
        SetWindowText(("Connection " + m_fields.name).c_str());
    } else {
        SetWindowText("New Connection");
    }
    return TRUE;
}

void CConnectionEditDlg::DoDataExchange(CDataExchange* pDX)
{
    Exchange(pDX, IDC_NAME, m_fields.name);
    Exchange(pDX, IDC_DEVICE, m_fields.device);
    Exchange(pDX, IDC_BAUD_RATE, m_fields.baud);
    Exchange(pDX, IDC_DATA_BITS, m_fields.dataBits);
    Exchange(pDX, IDC_PARITY, m_fields.parity);
    Exchange(pDX, IDC_STOP_BITS, m_fields.stopBits);
    Exchange(pDX, IDC_FLOW_CONTROL, m_fields.flowControl);
}

void CConnectionEditDlg::OnOK()
{
    UpdateData(TRUE);
    LineSettings settings;
    std::string problem;
    if (!CheckConnection(m_fields, settings, problem)) {
        MessageBox(problem.c_str(), "Connection", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // This applies to new connections only, since an edited one always finds its own key. Case is
    // ignored: "Line1" is refused when "line1" exists.
    if (m_bNew && HasConnection(m_path, m_fields.name)) {
        MessageBox(("Name: a connection \"" + m_fields.name + "\" exists already.").c_str(), "Connection",
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    Registry* key = Registry::Create((m_path + "\\" + m_fields.name).c_str(), ARegistry::READ_WRITE, nullptr);
    // A key that cannot be opened and a failed write end in the same message; the key is released
    // before the box waits for the user.
    const bool written = key && WriteConnection(*key, settings);
    if (key)
        Object::Destruct(key);
    if (!written) {
        MessageBox("The settings store cannot be written; nothing was stored.", "Connection", MB_OK | MB_ICONHAND);
        return;
    }
    EndDialog(IDOK);
}

}  // namespace connsheet
