/*
 * Describes two dialogs as constant data. Each template points to its array of controls, and the
 * resource table points to both templates. CWeatherHMP::Attach then needs to pass only a dialog's
 * id to create its window.
 */
#include "resources/Templates.h"

#include "windowing/Types.h"

namespace {

// The driver's hidden window; never shown.
const DialogControl kWeatherHMPControls[] = {
    { IDOK, "button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 129, 7, 50, 14 },
    { IDCANCEL, "button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 129, 24, 50, 14 },
};

// In tab order.
const DialogControl kSelectPTBControls[] = {
    { IDC_ADD_BAROMETER, "button", "Add Barometer Vaisala PTB220", 0x50010003ul, 15, 15, 115, 10 },
    { IDC_CONNECTION, "edit", "", 0x50810880ul, 27, 58, 149, 12 },
    { IDC_SELECT, "button", "&Select...", 0x50010000ul, 181, 57, 41, 14 },
    { -1, "static", "Connection:", 0x50020000ul, 27, 46, 39, 8 },
    { -1, "button", "", 0x50000007ul, 15, 31, 220, 60 },
};

}  // namespace

// The control count follows from the array's size, so a control added to the array needs no change
// here.
const DialogTemplate g_dlgWeatherHMP = {
    IDD_WEATHER_HMP, "Dialog", 0x80C800C0ul, 0, 0, 0, 186, 95, "MS Sans Serif", 8,
    kWeatherHMPControls, static_cast<int>(sizeof(kWeatherHMPControls) / sizeof(kWeatherHMPControls[0])),
};

const DialogTemplate g_dlgSelectPTB = {
    IDD_SELECT_PTB, "Barometer Selection", 0x48C00040ul, 0, 0, 0, 250, 111, "MS Sans Serif", 8,
    kSelectPTBControls, static_cast<int>(sizeof(kSelectPTBControls) / sizeof(kSelectPTBControls[0])),
};

namespace {
const DialogTemplate* const kTemplates[] = { &g_dlgWeatherHMP, &g_dlgSelectPTB };
}

// The 2 is written by hand and must match kTemplates: a larger count would read past the array, a
// smaller one would hide the last template.
const ResourceTable g_moduleResources = { kTemplates, 2 };
