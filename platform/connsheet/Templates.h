// The sheet's own templates; each sheet links them into the resource chain
// while it exists.
#pragma once

#include "windowing/DialogTemplate.h"

namespace connsheet {
extern const ResourceTable g_connectionResources;
}
