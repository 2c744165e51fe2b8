// The sheet's page: the list of connections with New, Edit and Delete.
#pragma once

#include <string>

#include "windowing/CPropertyPage.h"
#include "windowing/Controls.h"

class CConnectionListPage : public CPropertyPage {
public:
    CConnectionListPage(std::string path, std::string initial, std::string proposed, bool allowNone);

    // The name confirmed with OK; empty for none.
    const std::string& GetChosen() const { return m_chosen; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnNew();
    void OnEdit();
    void OnDelete();
    void OnSelChange();
    DECLARE_MESSAGE_MAP()

    void Fill(const std::string& select);
    std::string Selected() const;
    void EnableButtons();

    CListBox m_list;
    std::string m_path, m_initial, m_proposed, m_chosen;
    bool m_bAllowNone;
};
