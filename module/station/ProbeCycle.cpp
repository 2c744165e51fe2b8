// The station's side of the HMP243 probe: the poll, the receive ring, and
// the samples it posts. The rules themselves are in probe/.
#include <cmath>
#include <cstring>

#include "probe/PollRule.h"
#include "records/WeatherData.h"
#include "station/WeatherHMP.h"
#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"
#include "eventlog/EvLogger.h"
#include "windowing/MessageLoop.h"

void CWeatherHMP::OnTimer(UINT)
{
    const double now = CurrentTime();
    const PollDecision decision = PollDue(now, qzwin::NowMs(), m_dLastPoll, m_nInterval, m_pollMemory);
    if (decision.clockStep != 0.0) {
        // The stations of a thread share their windows' loop, so they share
        // the notice without a lock.
        thread_local StepNotice steps;
        const CString who = GetConnectionInfo();
        if (m_pLogger && steps.Tell(now, decision.clockStep))
            m_pLogger->Print(AEvLogger::Warning, decision.clockStep < 0.0 ? CLOCK_BACK_FORMAT : CLOCK_FORWARD_FORMAT,
                             who.GetString(), std::fabs(decision.clockStep));
        // An answer still due would carry a time the clock has left.
        if (decision.clockStep < 0.0)
            m_answers.Close();
    }
    if (!decision.poll)
        return;
    m_answers.Polled();
    SendCommand(NewPollCommand());
}

void LogFirstUnasked(CEvLogger* logger, const char* who, const AnswerGate& answers)
{
    if (logger && answers.FirstUnasked())
        logger->Print(AEvLogger::Warning, UNASKED_FIRST_FORMAT, who);
}

void LogUnaskedAtStop(CEvLogger* logger, const char* who, const AnswerGate& answers)
{
    if (logger && answers.Unasked() > 0)
        logger->Print(AEvLogger::Information, UNASKED_COUNT_FORMAT, who, answers.Unasked());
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
    const std::optional<ProbeReading> reading = ReadProbeAnswer(line);
    if (!reading)
        return;
    if (m_answers.Take())
        PostSample(reading->humidity, reading->temperature);
    else if (m_answers.FirstUnasked())  // the name is made only for the one logged
        LogFirstUnasked(m_pLogger, GetConnectionInfo().GetString(), m_answers);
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
