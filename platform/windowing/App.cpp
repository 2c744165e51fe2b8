#include <atomic>

#include "windowing/CWinApp.h"

namespace {
std::atomic<CWinApp*> g_app{ nullptr };
thread_local CWinThread* t_thread = nullptr;
}  // namespace

CWinThread::CWinThread() : m_nThreadID(::GetCurrentThreadId()) {}

CWinThread::~CWinThread()
{
    if (t_thread == this)
        t_thread = nullptr;
}

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_pszAppName(lpszAppName)
{
    g_app = this;
    t_thread = this;
}

CWinApp::~CWinApp()
{
    CWinApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

CWinApp* AfxGetApp() { return g_app.load(); }

CWinThread* AfxGetThread() { return t_thread; }
