// Basic window-system types and constants shared by the windowing library,
// the host and the module.
#pragma once

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = unsigned long;
using LONG = long;
using WORD = unsigned short;
using BYTE = unsigned char;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPCTSTR = const char*;
using LPTSTR = char*;
using LPCSTR = const char*;

#ifndef TRUE
// BOOL is a plain int, so a value such as 4 passes as true in a condition yet does not equal TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A window handle names an entry of the process-wide window table. Handles
// are never reused, so a stale handle stays invalid.
struct HWND__;
using HWND = HWND__*;

// A module handle names a module opened by the module loader.
struct HMODULE__;
using HMODULE = HMODULE__*;
using HINSTANCE = HMODULE;

// Left incomplete here, which is enough for passing the pointer along.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// LONG is long, so on 64-bit Linux each field takes 8 bytes and the struct 32, not 16.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// DWORD is unsigned long, which has 64 bits on 64-bit Linux. There -1 converted to DWORD has all
// 64 bits set and does not equal INFINITE, so pass this constant itself.
constexpr DWORD INFINITE = 0xFFFFFFFFul;

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Button messages and notifications.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
// Zero is also the code that ON_COMMAND puts in its entry, so ON_COMMAND and ON_BN_CLICKED build
// the same kind of entry for an id.
constexpr UINT BN_CLICKED = 0;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;

// List box messages and notifications.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
// Negative, so it stays distinct from index 0, and it is still -1 after CListBox::Call narrows the
// result to int.
constexpr LRESULT LB_ERR = -1;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT EN_CHANGE = 0x0300;

// Property sheets: the wizard's buttons and the message that sets them.
constexpr int ID_APPLY_NOW = 0x3021;
constexpr int ID_WIZBACK = 0x3023;
constexpr int ID_WIZNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;  // 0x470
// The PSWIZB values are separate bits that can be combined: back and next together give 0x3.
constexpr LPARAM PSWIZB_BACK = 0x1;
constexpr LPARAM PSWIZB_NEXT = 0x2;
constexpr LPARAM PSWIZB_FINISH = 0x4;
constexpr LPARAM PSWIZB_DISABLEDFINISH = 0x8;

// GetWindow relations.
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_CHILD = 5;

// PeekMessage flags.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000ul;
constexpr DWORD WS_POPUP = 0x80000000ul;
constexpr DWORD WS_CHILD = 0x40000000ul;
constexpr DWORD WS_VISIBLE = 0x10000000ul;
constexpr DWORD WS_DISABLED = 0x08000000ul;
// Two bits, one of which is WS_BORDER. A window with only a border gives nonzero for style &
// WS_CAPTION, so test for a caption by comparing the masked value with WS_CAPTION.
constexpr DWORD WS_CAPTION = 0x00C00000ul;
constexpr DWORD WS_BORDER = 0x00800000ul;
constexpr DWORD WS_SYSMENU = 0x00080000ul;
constexpr DWORD WS_GROUP = 0x00020000ul;
constexpr DWORD WS_TABSTOP = 0x00010000ul;
constexpr DWORD DS_SETFONT = 0x00000040ul;
constexpr DWORD DS_MODALFRAME = 0x00000080ul;

// Control styles.
constexpr DWORD BS_PUSHBUTTON = 0x00000000ul;
constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001ul;
constexpr DWORD BS_AUTOCHECKBOX = 0x00000003ul;
constexpr DWORD BS_GROUPBOX = 0x00000007ul;
// The button kinds are numbers in the low four bits, not flags: BS_AUTOCHECKBOX (3) also contains
// the bit of BS_DEFPUSHBUTTON (1). Mask the style with this first, then compare for equality.
constexpr DWORD BS_TYPEMASK = 0x0000000Ful;
constexpr DWORD ES_LEFT = 0x00000000ul;
// Has the same value as DS_MODALFRAME, so these low style bits can be read only when the kind of
// window is known.
constexpr DWORD ES_AUTOHSCROLL = 0x00000080ul;
constexpr DWORD ES_READONLY = 0x00000800ul;
constexpr DWORD SS_LEFT = 0x00000000ul;
constexpr DWORD LBS_NOTIFY = 0x00000001ul;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// Dialog results and message box styles.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_OKCANCEL = 0x00000001u;
constexpr UINT MB_YESNO = 0x00000004u;
constexpr UINT MB_ICONHAND = 0x00000010u;
constexpr UINT MB_ICONQUESTION = 0x00000020u;
// Equals MB_ICONHAND | MB_ICONQUESTION, so the icon is a value to compare as a whole; testing
// single bits would take this one for either of the others.
constexpr UINT MB_ICONEXCLAMATION = 0x00000030u;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;

inline WORD LOWORD(WPARAM v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 only; anything higher in a 64-bit WPARAM is dropped.
inline WORD HIWORD(WPARAM v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// Widens hi before the shift, since a WORD would otherwise be promoted to int and a value from
// 0x8000 up would reach the sign bit. For example, lo 7 and hi 0x0300 give 0x03000007, which
// LOWORD and HIWORD split back into 7 and 0x0300.
inline WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16); }
