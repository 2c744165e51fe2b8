/*
 * Turns driver records and probe reports into StationEvents calls, made from the window's message
 * handlers. Each record arrives with a reference that the window must release, whether it is
 * handled or still queued at destruction. A loss is posted as a message because Error may run on
 * another thread, while a busy device is noted directly in the calling thread's RefusalCatch.
 */
#include "qzhost/TargetWindow.h"

#include "driverloader/Driver.h"
#include "records/WeatherData.h"
#include "host_sdk/Ids.h"

namespace qzhost {

namespace {

// The innermost living catch of this thread. Each restores the outer one when it ends, so catches
// must end in reverse order of creation.
thread_local TargetWindow::RefusalCatch* t_refusal = nullptr;

constexpr UINT WM_PROBE_LOST = WM_APP + 2;
constexpr UINT_PTR SILENCE_TIMER_ID = 1;

}  // namespace

BEGIN_MESSAGE_MAP(TargetWindow, CWnd)
    ON_MESSAGE(WM_DRIVER_DATA, OnDriverData)
    ON_MESSAGE(WM_PROBE_LOST, OnLost)
    ON_WM_TIMER()
END_MESSAGE_MAP()

TargetWindow::TargetWindow(std::string station, bool hasBarometer, GpsClock& clock, StationEvents& events,
                           UINT tickMs)
    : m_clock(clock), m_events(events)
{
    m_sample.station = std::move(station);
    m_sample.hasBarometer = hasBarometer;
    const RECT none = { 0, 0, 0, 0 };
    Create(nullptr, m_sample.station.c_str(), 0, none, nullptr, 0);
    if (m_hWnd)
        SetTimer(SILENCE_TIMER_ID, tickMs, nullptr);
}

TargetWindow::~TargetWindow()
{
    if (m_hWnd)
        KillTimer(SILENCE_TIMER_ID);
    MSG msg;
    // Drained before DestroyWindow, since a message discarded with the window would leave its
    // record unreleased.
    while (m_hWnd && PeekMessage(&msg, m_hWnd, WM_DRIVER_DATA, WM_DRIVER_DATA, PM_REMOVE)) {
        if (msg.wParam)
            reinterpret_cast<ADataBlock*>(msg.wParam)->Release();
    }
    DestroyWindow();
}

TargetWindow::RefusalCatch::RefusalCatch() : m_outer(t_refusal) { t_refusal = this; }

TargetWindow::RefusalCatch::~RefusalCatch() { t_refusal = m_outer; }

void TargetWindow::Error(const Object*, int code, const char* text)
{
    if (code == CDriver::REPORT_LOST)
        PostMessageA(m_hWnd, WM_PROBE_LOST, 0, 0);
    else if (code == CDriver::REPORT_BUSY && t_refusal)
        t_refusal->m_text = text ? text : "";
}

LRESULT TargetWindow::OnLost(WPARAM, LPARAM)
{
    m_events.OnProbeLost();
    return 0;
}

void TargetWindow::OnTimer(UINT) { m_events.OnTick(); }

LRESULT TargetWindow::OnDriverData(WPARAM wParam, LPARAM lParam)
{
    if (!wParam)
        return 0;
    // A record's address is that of each of its bases.
    if (lParam == DATA_TYPE_WEATHER) {
        auto* record = reinterpret_cast<AWeatherData*>(wParam);
        m_sample.gpsSeconds = record->Rtime();
        m_sample.temperature = record->Temperatur();
        m_sample.humidity = record->Humidity();
        m_sample.pressure = record->Pressure();
        m_events.OnSample(m_sample);
    }
    // Records of other types give no sample but are released all the same.
    reinterpret_cast<ADataBlock*>(wParam)->Release();
    return 0;
}

}  // namespace qzhost
