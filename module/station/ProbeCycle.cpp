// The HMP243 probe protocol of the station driver: the poll, the receive
// ring, line assembly and conversion, and the samples it posts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"
#include "probe/PollRule.h"
#include "records/WeatherData.h"
#include "station/WeatherHMP.h"
#include "eventlog/EvLogger.h"
#include "windowing/MessageLoop.h"

namespace {
constexpr char kLineStart = 'R';
constexpr char kLineFeed = '\n';
}  // namespace

void CWeatherHMP::OnTimer(UINT)
{
    const PollDecision decision = PollDue(CurrentTime(), qzwin::NowMs(), m_dLastPoll, m_nInterval, m_pollMemory);
    if (decision.clockStep != 0.0) {
        const CString who = GetConnectionInfo();
        if (m_pLogger)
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

namespace {

// Where the next byte c lies in a chunk, from a given index on; each byte
// is looked at once per character however often it is asked.
class ChunkScan {
public:
    ChunkScan(const char* chunk, int length) : m_chunk(chunk), m_length(length) {}
    int Next(char c, int from)
    {
        int& found = c == kLineStart ? m_start : m_feed;
        if (found < from) {
            const void* p = std::memchr(m_chunk + from, c, static_cast<size_t>(m_length - from));
            found = p ? static_cast<int>(static_cast<const char*>(p) - m_chunk) : m_length;
        }
        return found;
    }

private:
    const char* m_chunk;
    int m_length;
    int m_start = -1;
    int m_feed = -1;
};

// The ring's bytes from index `at` up to `end` that lie in one piece.
int Piece(int at, int end) { return (at < end ? end : RING_SIZE) - at; }

// A ring index moved on by at most one ring's length.
int Advance(int at, int count)
{
    at += count;
    return at >= RING_SIZE ? at - RING_SIZE : at;
}

}  // namespace

// Byte by byte this is: store each byte, then run ParseLine for a line feed,
// an 'R' or while a line is collected. The bytes between those points are
// stored in runs, which leaves the ring, the indices and the samples exactly
// as the byte-wise loop does.
int CWeatherHMP::OnReceive(char* buffer, int length, int)
{
    if (m_pTarget) {
        ChunkScan scan(buffer, length);
        int at = 0;
        while (at < length) {
            int end;
            if (m_nState == SEARCHING) {
                // Bytes that neither start nor end a line only wait.
                end = std::min(scan.Next(kLineStart, at), scan.Next(kLineFeed, at)) + 1;
                if (end > length) {
                    StoreInRing(buffer + at, length - at);
                    break;
                }
            } else {
                // A line takes bytes up to its line feed or its last character.
                end = std::min({ length, at + PROBE_LINE_MAX - m_nLineLen, scan.Next(kLineFeed, at) + 1 });
            }
            StoreInRing(buffer + at, end - at);
            at = end;
            ParseLine();
        }
    }
    FreeChunkBlock(buffer);
    return 1;
}

void CWeatherHMP::StoreInRing(const char* bytes, int count)
{
    if (count > RING_SIZE) {
        // Only the last ring's worth survives, where byte-wise writes leave it.
        m_nWrite = Advance(m_nWrite, (count - RING_SIZE) % RING_SIZE);
        bytes += count - RING_SIZE;
        count = RING_SIZE;
    }
    // memmove rather than memcpy: GCC expands the latter here into a string
    // instruction that is slow for the short runs an answer comes in.
    const int first = std::min(count, RING_SIZE - m_nWrite);
    std::memmove(m_szRing + m_nWrite, bytes, static_cast<size_t>(first));
    if (first < count)
        std::memmove(m_szRing, bytes + first, static_cast<size_t>(count - first));
    m_nWrite = Advance(m_nWrite, count);
}

void CWeatherHMP::ParseLine()
{
    if (m_nState == SEARCHING) {
        while (m_nRead != m_nWrite) {
            const int piece = Piece(m_nRead, m_nWrite);
            const void* start = std::memchr(m_szRing + m_nRead, kLineStart, static_cast<size_t>(piece));
            if (start) {
                m_nRead = static_cast<int>(static_cast<const char*>(start) - m_szRing);
                m_nState = COLLECTING;
                m_nLineLen = 0;
                break;
            }
            m_nRead = Advance(m_nRead, piece);
        }
    }
    if (m_nState == COLLECTING) {
        while (m_nRead != m_nWrite) {
            const char* from = m_szRing + m_nRead;
            int piece = std::min(Piece(m_nRead, m_nWrite), PROBE_LINE_MAX - m_nLineLen);
            const void* feed = std::memchr(from, kLineFeed, static_cast<size_t>(piece));
            if (feed)
                piece = static_cast<int>(static_cast<const char*>(feed) - from) + 1;
            std::memcpy(m_szLine + m_nLineLen, from, static_cast<size_t>(piece));
            m_nLineLen += piece;
            m_nRead = Advance(m_nRead, piece);
            if (feed || m_nLineLen >= PROBE_LINE_MAX) {
                m_nState = COMPLETE;
                break;
            }
        }
    }
    if (m_nState == COMPLETE) {
        m_szLine[m_nLineLen] = '\0';
        if (std::strncmp(m_szLine, "RH=", 3) == 0) {
            double humidity = INVALID_VALUE;
            double temperature = INVALID_VALUE;
            if (std::sscanf(m_szLine, "RH=%lf %%RH T=%lf", &humidity, &temperature) == 2) {
                if (m_answers.Take())
                    PostSample(humidity, temperature);
                else
                    LogFirstUnasked(m_pLogger, GetConnectionInfo().GetString(), m_answers);
            }
        }
        m_nState = SEARCHING;
    }
}

void CWeatherHMP::PostSample(double humidity, double temperature)
{
    double pressure = m_dPressure;
    const long long staleAfter = static_cast<long long>(STALE_INTERVALS) * m_nInterval;
    if (std::fabs(m_dLastPoll - m_dPressureTime) >= static_cast<double>(staleAfter))
        pressure = INVALID_VALUE;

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
