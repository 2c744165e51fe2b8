// CPropertySheet: pages under one caption with the sheet's own buttons as
// child windows. An ordinary sheet has OK and Cancel; a wizard has Back
// (ID_WIZBACK), Next, Finish and Cancel, and its pages set them with
// PSM_SETWIZBUTTONS, posted or sent.
#pragma once

#include <vector>

#include "windowing/CDialog.h"
#include "windowing/CPropertyPage.h"
#include "windowing/Export.h"

class QZWIN_API CPropertySheet : public CDialog {
public:
    explicit CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    ~CPropertySheet() override;

    // The pages are not owned; add them before the sheet is shown.
    void AddPage(CPropertyPage* pPage);
    // Only while the sheet has no window.
    void RemovePage(CPropertyPage* pPage);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int nPage) const;
    int GetActiveIndex() const { return m_nActive; }
    CPropertyPage* GetActivePage() const { return GetPage(m_nActive); }
    // Leaves the shown page (which may refuse) and shows nPage.
    BOOL SetActivePage(int nPage);

    void SetWizardMode() { m_bWizard = true; }
    bool IsWizardMode() const { return m_bWizard; }
    // Posts PSM_SETWIZBUTTONS with the PSWIZB_ flags.
    void SetWizardButtons(DWORD dwFlags);

    using CDialog::Create;
    // Modeless: the window, its buttons and the first page; FALSE without
    // pages.
    BOOL Create(CWnd* pParentWnd = nullptr);
    // DoModal returns IDOK, ID_WIZFINISH or IDCANCEL.

protected:
    BOOL CreateModalWindow() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnSetWizButtons(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    void Confirm();
    void Finish();
    void Move(bool forward);
    void Cancel();

    std::vector<CPropertyPage*> m_pages;
    CString m_strCaption;
    int m_nActive;
    bool m_bWizard = false;
};
