// The host's instrument object behind a target window, and its clock.
#pragma once

#include "host_sdk/QZUnknown.h"

// The clock's query side: slot 6 writes the current time in seconds on the
// GPS time scale.
class QZTimeQuery {
public:
    virtual int GetTimeScale() = 0;                   // slot 0
    virtual double GetResolution() = 0;              // slot 1
    virtual bool IsSynchronized() = 0;               // slot 2
    virtual int GetWeek() = 0;                       // slot 3
    virtual double GetSecondsOfWeek() = 0;           // slot 4
    virtual double GetUtcOffset() = 0;               // slot 5
    virtual void QueryTime(double* pSeconds) = 0;    // slot 6

protected:
    ~QZTimeQuery() = default;
};

class QZClock : public QZUnknown, public QZTimeQuery {
protected:
    ~QZClock() = default;
};

class QZInstrument : public QZUnknown {
public:
    virtual const char* GetInstrumentName() = 0;  // slot 2
    virtual QZClock* GetClock() = 0;              // slot 3; null when none

protected:
    ~QZInstrument() = default;
};
