// The window table and the per-thread message queues.
//
// A window belongs to the thread that created it; its messages are queued on
// that thread and dispatched by that thread's message loop (MessageLoop.h).
// PostMessageA may be called from any thread.
#pragma once

#include "windowing/Types.h"

class CWnd;

// Most messages one thread's queue holds; a post beyond it fails.
constexpr int QZ_MESSAGE_QUEUE_LIMIT = 10000;

BOOL IsWindow(HWND hWnd);
BOOL DestroyWindow(HWND hWnd);  // children first; only on the owning thread
BOOL PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageA(hWnd, msg, wParam, lParam);
}
// Calls the window's procedure at once on the owning thread; 0 for a window
// that does not exist or belongs to another thread.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Looks at the calling thread's queue; hWnd null means any window of the
// thread. A filter of 0, 0 takes every message.
BOOL PeekMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Number of messages waiting in the calling thread's queue.
int GetQueueLength();

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
// Number of timers set on windows of the calling thread (for leak checks).
int GetTimerCount();
// Number of live windows in the process (for leak checks).
int GetWindowCount();

HWND GetParent(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
// The control that keys go to, one per thread; SetFocus gives the one
// before. A presenter follows it and keeps it up to date.
HWND SetFocus(HWND hWnd);
HWND GetFocus();
BOOL IsWindowEnabled(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL SetWindowTextA(HWND hWnd, LPCTSTR lpString);
int GetWindowTextA(HWND hWnd, LPTSTR lpString, int nMaxCount);
int GetWindowTextLengthA(HWND hWnd);
DWORD GetWindowStyle(HWND hWnd);
// The rectangle given at creation, in the parent's coordinates (dialog units
// for controls made from a template).
BOOL GetWindowRect(HWND hWnd, RECT* lpRect);
// The class name given at creation ("button", "edit", "static", "listbox",
// "dialog", "sheet"); the length copied.
int GetClassNameA(HWND hWnd, LPTSTR lpClassName, int nMaxCount);
// GW_CHILD: the first child in creation order (which is the tab order);
// GW_HWNDNEXT: the next sibling.
HWND GetWindow(HWND hWnd, UINT uCmd);
// Id of the thread that owns the window (0 for none); comparable with
// GetCurrentThreadId.
unsigned long GetWindowThreadId(HWND hWnd);
unsigned long GetCurrentThreadId();
