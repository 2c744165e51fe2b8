// CDialog: a window made from a dialog template, with its controls as child
// windows. Modeless through Create; modal through DoModal.
#pragma once

#include "windowing/Export.h"

#include "windowing/CWnd.h"
#include "windowing/DialogTemplate.h"

class QZWIN_API CDialog : public CWnd {
public:
    // Modeless form: no template bound, no window yet.
    CDialog();
    // Modal form: DoModal shows the template.
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    using CWnd::Create;
    // Creates the window and its controls from the template found through the
    // resource chain; FALSE when there is no such template.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Runs a nested message loop until EndDialog; returns its result, or -1
    // when the dialog could not be created.
    virtual LONG_PTR DoModal();
    void EndDialog(int nResult);
    bool IsEnded() const { return m_bEnded; }
    int GetModalResult() const { return m_nModalResult; }

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    const DialogTemplate* GetTemplate() const { return m_pTemplate; }

protected:
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;
    const DialogTemplate* m_pTemplate = nullptr;
    bool m_bModal = false;
    bool m_bEnded = false;
    int m_nModalResult = 0;

    // The window DoModal shows: the template's.
    virtual BOOL CreateModalWindow();
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;
};
