/*
 * Describes the list page and the edit dialog as constant tables, from the controls up to the
 * resource table that the sheet links in. Positions and sizes are in dialog units, which scale
 * with the font named in each template.
 */
#include "Templates.h"

#include <iterator>

#include "connsheet/ConnectionIds.h"
#include "windowing/Types.h"

namespace connsheet {
namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
// ES_AUTOHSCROLL lets a text grow longer than its box, as a device path may.
constexpr DWORD kEdit = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kLabel = kChild | SS_LEFT;

// LBS_NOTIFY is what makes the list box send LBN_SELCHANGE, on which the page's buttons depend.
// Without LBS_SORT, lines stay in the order they are added.
const DialogControl kListControls[] = {
    { -1, "static", "Connections:", kLabel, 7, 7, 120, 8 },
    { IDC_CONNECTIONS, "listbox", "", kChild | WS_TABSTOP | WS_BORDER | LBS_NOTIFY, 7, 18, 150, 88 },
    { IDC_NEW, "button", "&New...", kButton, 163, 18, 50, 14 },
    { IDC_EDIT, "button", "&Edit...", kButton, 163, 36, 50, 14 },
    { IDC_DELETE, "button", "&Delete", kButton, 163, 54, 50, 14 },
};

// Labels at x 7, edits at x 70, one row every 16 units.
const DialogControl kEditControls[] = {
    { -1, "static", "Name:", kLabel, 7, 9, 60, 8 },
    { IDC_NAME, "edit", "", kEdit, 70, 7, 140, 12 },
    { -1, "static", "Device:", kLabel, 7, 25, 60, 8 },
    { IDC_DEVICE, "edit", "", kEdit, 70, 23, 140, 12 },
    { -1, "static", "Baud Rate:", kLabel, 7, 41, 60, 8 },
    { IDC_BAUD_RATE, "edit", "", kEdit, 70, 39, 60, 12 },
    { -1, "static", "Data Bits:", kLabel, 7, 57, 60, 8 },
    { IDC_DATA_BITS, "edit", "", kEdit, 70, 55, 60, 12 },
    { -1, "static", "Parity:", kLabel, 7, 73, 60, 8 },
    { IDC_PARITY, "edit", "", kEdit, 70, 71, 60, 12 },
    { -1, "static", "Stop Bits:", kLabel, 7, 89, 60, 8 },
    { IDC_STOP_BITS, "edit", "", kEdit, 70, 87, 60, 12 },
    { -1, "static", "Flow Control:", kLabel, 7, 105, 60, 8 },
    { IDC_FLOW_CONTROL, "edit", "", kEdit, 70, 103, 60, 12 },
    { IDOK, "button", "OK", kButton | BS_DEFPUSHBUTTON, 105, 124, 50, 14 },
    { IDCANCEL, "button", "Cancel", kButton, 160, 124, 50, 14 },
};

// A child without OK or Cancel, since the property sheet around it supplies those.
const DialogTemplate kListTemplate = {
    IDD_CONNECTION_LIST, "Connections", WS_CHILD | WS_DISABLED | WS_CAPTION | DS_SETFONT, 0, 0, 0, 220, 112,
    "MS Sans Serif", 8, kListControls, static_cast<int>(std::size(kListControls)),
};

// The margins are 7 units: the edits and Cancel end at x 210 of 217, and the buttons at y 138 of
// 145. Another row needs 16 more units of height and the buttons moved down.
const DialogTemplate kEditTemplate = {
    IDD_CONNECTION_EDIT, "Connection", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0, 0, 217,
    145, "MS Sans Serif", 8, kEditControls, static_cast<int>(std::size(kEditControls)),
};

const DialogTemplate* const kTemplates[] = { &kListTemplate, &kEditTemplate };

}  // namespace

// The extern declaration in the header gives this const external linkage; without it, the name
// would be local to this source.
const ResourceTable g_connectionResources = { kTemplates, static_cast<int>(std::size(kTemplates)) };

}  // namespace connsheet
