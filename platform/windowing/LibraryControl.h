// Inside the windowing library: the control objects it makes itself, for the
// controls of a template and the buttons of a sheet. They end with their
// window, and a dialog's own object may take their place (DDX_Control).
#pragma once

#include "windowing/CWnd.h"
#include "windowing/DialogTemplate.h"

namespace qzwin::detail {

// Creates the control as a child of parent; its rectangle is the control's
// own, in dialog units.
HWND CreateLibraryControl(CWnd* parent, const DialogControl& control);

}  // namespace qzwin::detail
