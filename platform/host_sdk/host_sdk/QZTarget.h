// The object a host hands to SetTarget: it yields the target window, which
// receives the records and whose object is also a QZInstrument.
#pragma once

class CWnd;

class QZTargetSource {
public:
    virtual const char* GetTargetName() = 0;  // slot 0
    virtual CWnd* GetWindow() = 0;            // slot 1; null when none

protected:
    ~QZTargetSource() = default;
};
