// A station's window. The station's driver posts its records to it: it is
// the station's instrument, whose clock gives the driver its time, and the
// target source handed to SetTarget; each record becomes a Sample for the
// host and is then ended. It also hears the probe connection's reports, on
// the I/O thread, and tells the station of a loss on its own thread, and
// its timer asks the station after every interval whether the instruments
// still answer.
#pragma once

#include <memory>
#include <string>

#include "clock/GpsClock.h"
#include "sinks/Sample.h"
#include "host_sdk/QZInstrument.h"
#include "host_sdk/QZTarget.h"
#include "kernel/Object.h"
#include "windowing/CWnd.h"

namespace qzhost {

// What the window tells its station, on the station's thread.
class StationEvents {
public:
    virtual void OnSample(const Sample& sample) = 0;
    virtual void OnProbeLost() = 0;
    // Once per interval.
    virtual void OnTick() = 0;

protected:
    ~StationEvents() = default;
};

class TargetWindow final : public CWnd, public QZInstrument, public QZTargetSource, public Error_Handler {
public:
    // hasBarometer goes into every sample; tickMs: the period of OnTick.
    TargetWindow(std::string station, bool hasBarometer, GpsClock& clock, StationEvents& events, UINT tickMs);
    // Ends the records still queued for the window.
    ~TargetWindow() override;

    // Why the probe connection refused to start, when the device has
    // another user: kept while it lives by the thread that starts the
    // connection, which is told it right there, so that no window keeps
    // room for what nearly none is told.
    class RefusalCatch {
    public:
        RefusalCatch();
        RefusalCatch(const RefusalCatch&) = delete;
        RefusalCatch& operator=(const RefusalCatch&) = delete;
        ~RefusalCatch();
        const std::string& Text() const { return m_text; }

    private:
        friend class TargetWindow;
        std::string m_text;
        RefusalCatch* m_outer;
    };

    bool IsCreated() const { return m_hWnd != nullptr; }
    const std::string& Station() const { return m_sample.station; }
    bool HasBarometer() const { return m_sample.hasBarometer; }

    // QZUnknown: owned by its station; Release does nothing.
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }
    // QZInstrument
    const char* GetInstrumentName() override { return m_sample.station.c_str(); }
    QZClock* GetClock() override { return &m_clock; }
    // QZTargetSource
    const char* GetTargetName() override { return m_sample.station.c_str(); }
    CWnd* GetWindow() override { return this; }
    // Error_Handler: the probe connection's reports.
    void Error(const Object* source, int code, const char* text) override;

protected:
    LRESULT OnDriverData(WPARAM wParam, LPARAM lParam);
    LRESULT OnLost(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT nIDEvent);
    DECLARE_MESSAGE_MAP()

private:
    // Beside the instrument's table pointer: every tick of the driver asks
    // for the clock, and the rest of the window is cold between samples.
    GpsClock& m_clock;
    StationEvents& m_events;
    // The station's name and barometer are set once; each record fills the
    // values, so that a sample costs no allocation.
    Sample m_sample;
};

}  // namespace qzhost
