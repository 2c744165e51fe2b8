// Dialog templates as data tables, and the resource chain that finds them.
//
// A module adds its templates to the chain when it is loaded (its
// CDynLinkLibrary record) and they leave the chain when it is unloaded; the
// application's own templates can be added the same way.
#pragma once

#include "windowing/Types.h"

struct DialogControl {
    int id;
    const char* className;  // "button", "edit", "static"
    const char* text;
    DWORD style;
    short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    UINT id;
    const char* caption;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;  // dialog units
    const char* fontName;
    WORD pointSize;
    const DialogControl* controls;
    int controlCount;
};

// A module's resources: its templates.
struct ResourceTable {
    const DialogTemplate* const* templates;
    int count;
};

// Looks the template up along the chain, newest link first; null when no
// linked module has it.
const DialogTemplate* AfxFindDialogTemplate(UINT nIDTemplate);

// Links and unlinks a table directly (the application's own resources).
void AfxAddResourceTable(const ResourceTable* table);
void AfxRemoveResourceTable(const ResourceTable* table);
