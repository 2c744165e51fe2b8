// The station's side of the HMP243 probe: the poll, the receive ring, and
// the samples it posts. The rules themselves are in probe/.
#include <cstring>

#include "probe/PollRule.h"
#include "records/WeatherData.h"
#include "station/WeatherHMP.h"
#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"

void CWeatherHMP::OnTimer(UINT)
{
    if (!PollDue(CurrentTime(), m_dLastPoll, m_nInterval))
        return;
    SendCommand(NewPollCommand());
}

void CWeatherHMP::SendCommand(char* text)
{
    if (m_pCommandClient && m_pSender)
        m_pSender->SendData(text, static_cast<long>(std::strlen(text)));
    delete[] text;
}

int CWeatherHMP::OnReceive(char* buffer, int length, int)
{
    if (m_pTarget)
        m_line.Feed({ buffer, static_cast<size_t>(length) }, [this](const char* line, int) { ParseLine(line); });
    FreeChunkBlock(buffer);
    return 1;
}

void CWeatherHMP::ParseLine(const char* line)
{
    if (const std::optional<ProbeReading> reading = ReadProbeAnswer(line))
        PostSample(reading->humidity, reading->temperature);
}

void CWeatherHMP::PostSample(double humidity, double temperature)
{
    const double pressure = PressureIsStale(m_dLastPoll, m_dPressureTime, m_nInterval) ? INVALID_VALUE : m_dPressure;
    WeatherData* record = new WeatherData(m_dLastPoll, temperature, humidity, pressure);
    if (m_pTarget) {
        if (!::PostMessageA(m_pTarget->GetSafeHwnd(), WM_DRIVER_DATA, reinterpret_cast<WPARAM>(record),
                            DATA_TYPE_WEATHER))
            record->Delete();
    } else {
        record->Delete();
    }
}

void CWeatherHMP::SetBarometerReading(double pressure)
{
    m_dPressure = pressure;
    m_dPressureTime = CurrentTime();
}
