// Everything the windowing library offers, in one include.
#pragma once

#include "windowing/CDialog.h"
#include "windowing/CSemaphore.h"
#include "windowing/CString.h"
#include "windowing/CWinApp.h"
#include "windowing/CWnd.h"
#include "windowing/DialogTemplate.h"
#include "windowing/ExtensionModule.h"
#include "windowing/MessageLoop.h"
#include "windowing/MessageMap.h"
#include "windowing/ModuleLoader.h"
#include "windowing/Types.h"
#include "windowing/Window.h"
