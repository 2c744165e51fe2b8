// The module-wide lock around every report to the host's reference-count
// manager. It lives from the loading of the module to its unloading.
#pragma once

#include "windowing/CSemaphore.h"

extern CSemaphore RefCountLock;
