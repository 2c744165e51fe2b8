#include "qzhost/TargetWindow.h"

#include "records/WeatherData.h"
#include "host_sdk/Ids.h"

namespace qzhost {

BEGIN_MESSAGE_MAP(TargetWindow, CWnd)
    ON_MESSAGE(WM_DRIVER_DATA, OnDriverData)
END_MESSAGE_MAP()

TargetWindow::TargetWindow(std::string station, GpsClock& clock, SampleFn onSample)
    : m_station(std::move(station)), m_clock(clock), m_onSample(std::move(onSample))
{
    const RECT none = { 0, 0, 0, 0 };
    Create(nullptr, m_station.c_str(), 0, none, nullptr, 0);
}

TargetWindow::~TargetWindow()
{
    MSG msg;
    while (m_hWnd && PeekMessage(&msg, m_hWnd, WM_DRIVER_DATA, WM_DRIVER_DATA, PM_REMOVE)) {
        if (msg.wParam)
            reinterpret_cast<ADataBlock*>(msg.wParam)->Release();
    }
    DestroyWindow();
}

LRESULT TargetWindow::OnDriverData(WPARAM wParam, LPARAM lParam)
{
    if (!wParam)
        return 0;
    // A record's address is that of each of its bases.
    if (lParam == DATA_TYPE_WEATHER) {
        auto* record = reinterpret_cast<AWeatherData*>(wParam);
        Sample sample;
        sample.station = m_station;
        sample.gpsSeconds = record->Rtime();
        sample.temperature = record->Temperatur();
        sample.humidity = record->Humidity();
        sample.pressure = record->Pressure();
        if (m_onSample)
            m_onSample(sample);
    }
    reinterpret_cast<ADataBlock*>(wParam)->Release();
    return 0;
}

}  // namespace qzhost
