// The window a station's driver posts its records to. It is the station's
// instrument, whose clock gives the driver its time, and the target source
// handed to SetTarget. Each record becomes a Sample for the host and is
// then ended.
#pragma once

#include <functional>
#include <string>

#include "clock/GpsClock.h"
#include "sinks/Sample.h"
#include "host_sdk/QZInstrument.h"
#include "host_sdk/QZTarget.h"
#include "windowing/CWnd.h"

namespace qzhost {

using SampleFn = std::function<void(const Sample&)>;

class TargetWindow final : public CWnd, public QZInstrument, public QZTargetSource {
public:
    TargetWindow(std::string station, GpsClock& clock, SampleFn onSample);
    // Ends the records still queued for the window.
    ~TargetWindow() override;

    bool IsCreated() const { return m_hWnd != nullptr; }

    // QZUnknown: owned by its station; Release does nothing.
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }
    // QZInstrument
    const char* GetInstrumentName() override { return m_station.c_str(); }
    QZClock* GetClock() override { return &m_clock; }
    // QZTargetSource
    const char* GetTargetName() override { return m_station.c_str(); }
    CWnd* GetWindow() override { return this; }

protected:
    LRESULT OnDriverData(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    std::string m_station;
    GpsClock& m_clock;
    SampleFn m_onSample;
};

}  // namespace qzhost
