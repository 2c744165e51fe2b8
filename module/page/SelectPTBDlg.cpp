/*
 * Loads the connection name and the tick from the driver when the page opens, lets the user change
 * them, and writes them back on OK or Finish. The name travels between edit box and member through
 * UpdateData, while the tick is read straight from the check box by message. Both ways of
 * confirming end in SaveSettings, which expects the member to be up to date.
 */
#include "page/SelectPTBDlg.h"

#include "connsheet/ConnectionSheet.h"
#include "host_sdk/StationSettings.h"
#include "resources/Templates.h"
#include "windowing/CDataExchange.h"
#include "windowing/CPropertySheet.h"

namespace {

constexpr char kSelectCaption[] = "Select connection name";
constexpr int kSelectFlags = 18;
constexpr char kNoConnection[] = "If you want to add a barometer, you must specify a connection.";
constexpr char kErrorCaption[] = "Error";

}  // namespace

BEGIN_MESSAGE_MAP(CSelectPTBDlg, CPropertyPage)
ON_BN_CLICKED(IDC_ADD_BAROMETER, OnAddBarometer)
ON_BN_CLICKED(IDC_SELECT, OnSelect)
END_MESSAGE_MAP()

CSelectPTBDlg::CSelectPTBDlg(QZWeatherStation* station)
    : CPropertyPage(IDD_SELECT_PTB), m_pOwner(dynamic_cast<QZWeatherHMP*>(station))
{
}

CSelectPTBDlg::~CSelectPTBDlg() = default;

void CSelectPTBDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_ADD_BAROMETER, m_checkAddBarometer);
    DDX_Text(pDX, IDC_CONNECTION, m_strConnection);
}

BOOL CSelectPTBDlg::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    auto* sheet = dynamic_cast<CPropertySheet*>(GetParent());
    if (!sheet || !sheet->GetDlgItem(ID_WIZBACK))
        m_bWizard = false;
    if (m_pOwner) {
        m_strConnection = m_pOwner->GetConnectionName();
        m_bAddBarometer = m_pOwner->GetAddBarometer();
    }
    m_checkAddBarometer.SendMessage(BM_SETCHECK, m_bAddBarometer ? 1 : 0, 0);
    // Must come before OnAddBarometer, whose UpdateData(TRUE) would otherwise overwrite the loaded
    // name with the edit box's old text.
    UpdateData(FALSE);
    OnAddBarometer();
    return TRUE;
}

void CSelectPTBDlg::OnAddBarometer()
{
    UpdateData(TRUE);
    const bool ticked = m_checkAddBarometer.SendMessage(BM_GETCHECK, 0, 0) != 0;
    if (CWnd* select = GetDlgItem(IDC_SELECT))
        select->EnableWindow(ticked);
    if (CWnd* edit = GetDlgItem(IDC_CONNECTION))
        edit->EnableWindow(ticked);
}

void CSelectPTBDlg::OnSelect()
{
    auto* sheet = new CConnectionSheet(m_strConnection, kSelectCaption, kSelectFlags, this, CString(), false);
    CString path = m_pOwner ? m_pOwner->GetRegistryKey() : CString();
    path += station_settings::CONNECTIONS_PATH;
    const int result = sheet->Run(path);
    delete sheet;
    // Cancelling leaves no name, so with the box ticked SaveSettings refuses until one is entered.
    if (result == IDCANCEL)
        m_strConnection = CString();
    UpdateData(FALSE);
}

BOOL CSelectPTBDlg::OnSetActive()
{
    if (m_bWizard) {
        if (auto* sheet = dynamic_cast<CPropertySheet*>(GetParent())) {
            const int index = sheet->GetActiveIndex();
            if (CWnd* back = sheet->GetDlgItem(ID_WIZBACK))
                back->ShowWindow(index != 0 ? SW_SHOW : SW_HIDE);
            // The index counts from zero: of three pages, index 2 shows Finish and index 1 shows
            // Next. A sole page has index 0, so it hides Back and shows Finish.
            const bool last = index == sheet->GetPageCount() - 1;
            sheet->PostMessage(PSM_SETWIZBUTTONS, 0, last ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_BACK | PSWIZB_NEXT);
        }
    }
    return CPropertyPage::OnSetActive();
}

bool CSelectPTBDlg::SaveSettings()
{
    // Checked before anything is written, so a refusal leaves the driver's settings as they were.
    // An empty name is accepted while the box is clear.
    if (m_checkAddBarometer.SendMessage(BM_GETCHECK, 0, 0) != 0 && m_strConnection.IsEmpty()) {
        MessageBox(kNoConnection, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (!m_pOwner)
        return false;
    // Stored ahead of RestartBarometer, so the driver already holds the new name when the channel
    // restarts.
    m_pOwner->SetConnectionName(m_strConnection);
    if (m_checkAddBarometer.SendMessage(BM_GETCHECK, 0, 0) != 0) {
        m_bAddBarometer = true;
        m_pOwner->RestartBarometer();
    } else {
        m_bAddBarometer = false;
    }
    m_pOwner->SetAddBarometer(m_bAddBarometer);
    return true;
}

void CSelectPTBDlg::OnOK()
{
    UpdateData(TRUE);
    if (SaveSettings())
        CPropertyPage::OnOK();
}

BOOL CSelectPTBDlg::OnWizardFinish()
{
    UpdateData(TRUE);
    if (SaveSettings())
        return CPropertyPage::OnWizardFinish();
    // FALSE keeps the wizard open, so the user can correct the entry.
    return FALSE;
}
