// The HMP243 probe protocol of the station driver: the poll, the receive
// ring, line assembly and conversion, and the samples it posts.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "channels/ByteServerSend.h"
#include "channels/DriverData.h"
#include "channels/PollRule.h"
#include "data/WeatherData.h"
#include "driver/WeatherHMP.h"

namespace {
constexpr char kLineStart = 'R';
constexpr char kLineFeed = '\n';
}  // namespace

void CWeatherHMP::OnTimer(UINT)
{
    // PollDue also moves m_dLastPoll when it returns true; PostSample later stamps the record with
    // that time, not with the answer's arrival.
    if (!PollDue(CurrentTime(), m_dLastPoll, m_nInterval))
        return;
    SendCommand(NewPollCommand());
}

// Takes ownership of text, which must come from new[] as in NewPollCommand, and frees it even when
// there is no connection to send on.
void CWeatherHMP::SendCommand(char* text)
{
    if (m_pCommandClient && m_pSender)
        m_pSender->SendData(text, static_cast<long>(std::strlen(text)));
    delete[] text;
}

int CWeatherHMP::OnReceive(char* buffer, int length, int)
{
    if (m_pTarget) {
        for (int i = 0; i < length; ++i) {
            const char c = buffer[i];
            m_szRing[m_nWrite] = c;
            m_nWrite = (m_nWrite + 1) % RING_SIZE;
            // While searching, bytes other than 'R' and line feed only gather in the ring. With
            // "xRH=", the x waits, then the R triggers a parse that skips x and starts a line.
            if (c == kLineFeed || m_nState != SEARCHING || c == kLineStart)
                ParseLine();
        }
    }
    // The block is freed here on every path, even when there is no target and its bytes are
    // dropped.
    FreeChunkBlock(buffer);
    return 1;
}

// The three stages follow each other in one call, so a byte that completes a line also gets it
// converted. State, read index and partial line persist between calls, so a line may arrive in
// pieces.
void CWeatherHMP::ParseLine()
{
    if (m_nState == SEARCHING) {
        while (m_nRead != m_nWrite) {
            if (m_szRing[m_nRead] == kLineStart) {
                m_nState = COLLECTING;
                m_nLineLen = 0;
                // The 'R' stays unread so that the collecting stage stores it as the line's first
                // character, which the "RH=" test needs.
                break;
            }
            m_nRead = (m_nRead + 1) % RING_SIZE;
        }
    }
    if (m_nState == COLLECTING) {
        while (m_nRead != m_nWrite) {
            const char c = m_szRing[m_nRead];
            m_szLine[m_nLineLen++] = c;
            m_nRead = (m_nRead + 1) % RING_SIZE;
            // The length limit keeps the terminator written below at index PROBE_LINE_MAX or
            // lower. The rest of an overlong line is searched for a new 'R'.
            if (c == kLineFeed || m_nLineLen >= PROBE_LINE_MAX) {
                m_nState = COMPLETE;
                break;
            }
        }
    }
    if (m_nState == COMPLETE) {
        m_szLine[m_nLineLen] = '\0';
        // Any 'R' starts a line, so a line joined midway, such as "RH T=22.5", is collected too
        // and dropped here.
        if (std::strncmp(m_szLine, "RH=", 3) == 0) {
            double humidity = INVALID_VALUE;
            double temperature = INVALID_VALUE;
            // Both numbers are required: "RH=45.0 %RH T=22.5" gives 2 and is posted, while
            // "RH=45.0" gives 1 and is not.
            if (std::sscanf(m_szLine, "RH=%lf %%RH T=%lf", &humidity, &temperature) == 2)
                PostSample(humidity, temperature);
        }
        m_nState = SEARCHING;
    }
}

void CWeatherHMP::PostSample(double humidity, double temperature)
{
    double pressure = m_dPressure;
    const long long staleAfter = static_cast<long long>(STALE_INTERVALS) * m_nInterval;
    // The age is measured from the poll time in either direction. At the limit exactly, the
    // pressure already counts as stale and is sent as INVALID_VALUE.
    if (std::fabs(m_dLastPoll - m_dPressureTime) >= static_cast<double>(staleAfter))
        pressure = INVALID_VALUE;

    WeatherData* record = new WeatherData(m_dLastPoll, temperature, humidity, pressure);
    if (m_pTarget) {
        // The pointer travels in the message, so the record is deleted here only when it could not
        // be posted.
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
