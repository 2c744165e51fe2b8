// The host's log output interface (LOG_OUTPUT_ID). Texts are shown as they
// are, never used as a format.
#pragma once

#include "host_sdk/QZUnknown.h"

class QZLogOutput : public QZUnknown {
public:
    virtual int GetLevel() = 0;                          // slot 2
    virtual void Message(const char* text) = 0;          // slot 3
    virtual void Warning(const char* text) = 0;          // slot 4
    virtual void Error(int code, const char* text) = 0;  // slot 5

protected:
    ~QZLogOutput() = default;
};

template <> struct QZInterfaceId<QZLogOutput> {
    static constexpr int value = LOG_OUTPUT_ID;
};
