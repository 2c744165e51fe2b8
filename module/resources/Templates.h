// The module's dialog templates and the resource table that links them into
// the windowing library's resource chain when the module is loaded.
#pragma once

#include "windowing/DialogTemplate.h"

constexpr unsigned int IDD_WEATHER_HMP = 12601;
constexpr unsigned int IDD_SELECT_PTB = 12623;

constexpr int IDC_ADD_BAROMETER = 12620;
constexpr int IDC_SELECT = 12621;
constexpr int IDC_CONNECTION = 12622;

extern const DialogTemplate g_dlgWeatherHMP;
extern const DialogTemplate g_dlgSelectPTB;
extern const ResourceTable g_moduleResources;
