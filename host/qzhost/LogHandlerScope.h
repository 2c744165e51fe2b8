// The driver loader's log handler is process-wide: this points it at a log
// while the object lives and back at none however its owner's scope ends.
#pragma once

#include "driverloader/Driver.h"

namespace qzhost {

class LogHandlerScope {
public:
    explicit LogHandlerScope(Error_Handler* handler) { CDriver::SetLogHandler(handler); }
    ~LogHandlerScope() { CDriver::SetLogHandler(nullptr); }
    LogHandlerScope(const LogHandlerScope&) = delete;
    LogHandlerScope& operator=(const LogHandlerScope&) = delete;
};

}  // namespace qzhost
