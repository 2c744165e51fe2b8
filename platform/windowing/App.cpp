/*
 * Records the process's application object and each thread's own thread object for the AfxGet
 * functions; the generation rises whenever an application is built or ended.
 */
#include <atomic>

#include "windowing/CWinApp.h"

namespace {
std::atomic<CWinApp*> g_app{ nullptr };
std::atomic<unsigned long> g_generation{ 1 };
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
    ++g_generation;
}

CWinApp::~CWinApp()
{
    CWinApp* self = this;
    // Clears the pointer only if it still names this object, so a later application stays.
    g_app.compare_exchange_strong(self, nullptr);
    ++g_generation;
}

CWinApp* AfxGetApp() { return g_app.load(); }

unsigned long AfxGetAppGeneration() { return g_generation.load(); }

CWinThread* AfxGetThread() { return t_thread; }
