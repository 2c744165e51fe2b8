// The dialog that adds or edits one connection. OK checks the values and
// stores them under the sheet's path; a wrong value gets a message box that
// names it, and the dialog stays open with nothing written.
#pragma once

#include <string>

#include "connsheet/ConnectionChecks.h"
#include "windowing/CDialog.h"

namespace connsheet {

class CConnectionEditDlg : public CDialog {
public:
    // An empty name adds a new connection; otherwise that one is edited
    // under its name.
    CConnectionEditDlg(const std::string& path, const std::string& name, const std::string& proposed, CWnd* pParent);

    const std::string& GetName() const { return m_fields.name; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(CDataExchange* pDX) override;

private:
    std::string m_path;
    bool m_bNew;
    ConnectionFields m_fields;
};

}  // namespace connsheet
