// The "Barometer Selection" page: switches one station's barometer on or off
// and picks its connection. It reads and writes the settings only through
// the driver, and confirming with the box ticked restarts the channel.
#pragma once

#include "host_sdk/QZDecoder.h"
#include "windowing/CPropertyPage.h"
#include "windowing/Controls.h"

class CSelectPTBDlg : public CPropertyPage {
public:
    explicit CSelectPTBDlg(QZWeatherStation* station);
    ~CSelectPTBDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnSetActive() override;
    BOOL OnWizardFinish() override;

    void OnAddBarometer();
    void OnSelect();
    bool SaveSettings();
    DECLARE_MESSAGE_MAP()

    CButton m_checkAddBarometer;
    CString m_strConnection;
    QZWeatherHMP* m_pOwner;
    bool m_bWizard = true;
    bool m_bAddBarometer = false;

    friend class CSelectPTBDlgProbe;
};
