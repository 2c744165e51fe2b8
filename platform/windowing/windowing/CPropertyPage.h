// CPropertyPage: one page of a property sheet, made from a dialog template.
// The sheet creates the page's window the first time it shows the page and
// calls the page's virtual operations as the user moves and confirms.
#pragma once

#include "windowing/CDialog.h"
#include "windowing/Export.h"

class CPropertySheet;

class QZWIN_API CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
    ~CPropertyPage() override;

    UINT GetTemplateId() const { return m_nIDTemplate; }

    // The page becomes the shown one; the base returns TRUE.
    virtual BOOL OnSetActive();
    // The page is left; FALSE keeps it shown. The base reads the controls.
    virtual BOOL OnKillActive();
    // An ordinary sheet's OK. The base marks the page confirmed; a page that
    // does not run it keeps the sheet open.
    void OnOK() override;
    void OnCancel() override;
    // A wizard's Finish; FALSE keeps the wizard open. The base returns TRUE.
    virtual BOOL OnWizardFinish();
    // A wizard's Back and Next: 0 moves by one, -1 stays, a template id
    // moves to that page.
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();

private:
    friend class CPropertySheet;
    bool m_bConfirmed = false;
};
