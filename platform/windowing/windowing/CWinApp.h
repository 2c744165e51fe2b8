// The application and thread objects.
#pragma once

#include "windowing/Export.h"

#include "windowing/CWnd.h"

class QZWIN_API CWinThread : public CCmdTarget {
public:
    CWinThread();
    ~CWinThread() override;

    CWnd* m_pMainWnd = nullptr;
    virtual CWnd* GetMainWnd() { return m_pMainWnd; }
    unsigned long m_nThreadID = 0;
};

// One per process. Constructing it makes it the current application and the
// thread object of the constructing thread; destroying it clears both.
class QZWIN_API CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    const char* m_pszAppName = nullptr;
};

// The current application, or null.
CWinApp* AfxGetApp();
// Moves on each time an application object is made or ended, after the
// current application changed: what was learnt of the application holds
// while this stays the same.
unsigned long AfxGetAppGeneration();
// The calling thread's thread object, or null.
CWinThread* AfxGetThread();
