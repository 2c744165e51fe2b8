#include "barometer/WeatherPTB.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "probe/AnswerScan.h"
#include "streams/ByteClientPost.h"
#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"
#include "probe/PollRule.h"
#include "probe/RingWrite.h"
#include "driverloader/Driver.h"
#include "eventlog/EvLogger.h"
#include "windowing/CWinApp.h"

namespace {
constexpr char kLineFeed = '\n';
constexpr int kDriverFlags = 0xffff;
const char kFailedText[] = "Initialization of barometer driver for Vaisala PTB220 failed.";
const char kSuccessFormat[] = "Initialization of barometer driver for Vaisala PTB220 was successful (%s).";
const char kConnectionsPath[] = "\\Barometer Connections\\";

bool StartsLine(char c)
{
    return c == ' ' || std::isdigit(static_cast<unsigned char>(c));
}

bool StartFailed(ADriver::State state)
{
    return state == ADriver::DRV_NOT_STARTED || state == ADriver::DRV_OPEN_FAILED || state == ADriver::DRV_INVALID;
}
}  // namespace

BEGIN_MESSAGE_MAP(CWeatherPTB, CWnd)
    ON_WM_TIMER()
    ON_MESSAGE(WM_DRIVER_DATA, OnDriverData)
    ON_MESSAGE(WM_PTB_LINK_CHANGED, OnLinkChanged)
END_MESSAGE_MAP()

CWeatherPTB::CWeatherPTB(CWeatherHMP* owner) : m_pOwner(owner)
{
    CWinThread* thread = AfxGetThread();
    CWnd* parent = thread ? thread->GetMainWnd() : nullptr;
    const RECT empty = { 0, 0, 0, 0 };
    Create(nullptr, nullptr, WS_CHILD, empty, parent, 0);
    m_linkWatch.m_hWnd = m_hWnd;
    m_pLogger = owner->GetLogger();
    m_nInterval = owner->GetInterval();
}

CWeatherPTB::~CWeatherPTB()
{
    Stop();
    if (m_hWnd) {
        DrainDriverData(m_hWnd);
        DestroyWindow();
    }
}

void CWeatherPTB::SetInterval(int seconds)
{
    if (IsValidInterval(seconds))
        m_nInterval = seconds;
}

void CWeatherPTB::LogFailure()
{
    if (m_pLogger)
        m_pLogger->Print(AEvLogger::Failure, "%s", kFailedText);
}

bool CWeatherPTB::HaveBuffers()
{
    if (!m_pBuffers) {
        m_pBuffers.reset(new (std::nothrow) char[RING_SIZE + LINE_SIZE]);
        if (!m_pBuffers)
            return false;
        m_szRing = m_pBuffers.get();
        m_szLine = m_szRing + RING_SIZE;
    }
    return true;
}

bool CWeatherPTB::Start()
{
    if (m_bStarted)
        return false;
    if (!HaveBuffers()) {
        LogFailure();
        return false;
    }
    if (!m_pClient)
        m_pClient = new ByteClientPost(this, WM_DRIVER_DATA);

    QZWeatherHMP* owner = m_pOwner;
    const CString key = owner->GetRegistryKey() + kConnectionsPath + owner->GetConnectionName();

    // Every report still reaches the host's log; the watch only resynchronises.
    m_pDriver = CDriver::Construct(key, nullptr, m_pClient, &m_linkWatch, key, kDriverFlags, false);
    if (!m_pDriver) {
        LogFailure();
        return false;
    }
    m_bStarted = true;

    if (StartFailed(m_pDriver->Start(nullptr, -1, -1))) {
        Object::Destruct(m_pDriver);
        m_pDriver = nullptr;
        LogFailure();
        return false;
    }

    if (!m_pSender)
        m_pSender = new ByteServerSend(m_pDriver->GetClient(), COMMAND_CAPACITY);

    m_nRead = 0;
    m_nWrite = 0;
    m_nState = SEARCHING;

    m_nTimer = static_cast<unsigned int>(SetTimer(PTB_POLL_TIMER_ID, POLL_TICK_MS, nullptr));

    if (m_pLogger) {
        CString text;
        text.Format(kSuccessFormat, m_pDriver->GetDriverConfig());
        m_pLogger->Print(AEvLogger::Success, "%s", text.GetString());
    }
    return true;
}

void CWeatherPTB::Stop()
{
    if (m_nTimer != 0)
        KillTimer(m_nTimer);
    m_nTimer = 0;
    if (m_pSender) {
        m_pSender->Disconnect();
        delete m_pSender;
        m_pSender = nullptr;
    }
    if (m_pDriver) {
        if (Byte_Server* server = m_pDriver->GetServer())
            server->Disconnect();
        Object::Destruct(m_pDriver);
        m_pDriver = nullptr;
    }
    if (m_pClient) {
        delete m_pClient;
        m_pClient = nullptr;
    }
    // Bytes the closed connection posted before it went are not read: they
    // would count as a reading after the stop, or mix into the next start.
    if (m_hWnd)
        DrainDriverData(m_hWnd);
    m_bStarted = false;
}

void CWeatherPTB::OnTimer(UINT)
{
    if (!PollDue(m_pOwner->CurrentTime(), m_dLastPoll, m_nInterval))
        return;
    SendCommand(NewPollCommand());
}

void CWeatherPTB::LinkWatch::Error(const Object*, int code, const char*)
{
    if (code == CDriver::REPORT_LOST || code == CDriver::REPORT_BACK)
        ::PostMessageA(m_hWnd.load(), WM_PTB_LINK_CHANGED, static_cast<WPARAM>(code), 0);
}

LRESULT CWeatherPTB::OnLinkChanged(WPARAM, LPARAM)
{
    // Bytes posted before the report are handled before this, so what is
    // dropped here is only the piece of a line that the loss cut off.
    m_nState = SEARCHING;
    m_nLineLen = 0;
    m_nRead = m_nWrite;
    return 0;
}

void CWeatherPTB::SendCommand(char* text)
{
    if (m_pSender)
        m_pSender->SendData(text, static_cast<long>(std::strlen(text)));
    delete[] text;
}

LRESULT CWeatherPTB::OnDriverData(WPARAM wParam, LPARAM lParam)
{
    OnReceive(reinterpret_cast<char*>(wParam), static_cast<int>(lParam), 0);
    return 1;
}

// Byte by byte this is: store each byte, then run ParseLine for a line feed
// or while a line is collected. The bytes between those points are stored
// in runs, which leaves the ring, the indices and the readings exactly as
// the byte-wise loop does: a collected line takes every byte it is given
// until its line feed or its last character.
int CWeatherPTB::OnReceive(char* buffer, int length, int)
{
    if (!HaveBuffers())
        length = 0;
    int at = 0;
    while (at < length) {
        const void* feed = std::memchr(buffer + at, kLineFeed, static_cast<size_t>(length - at));
        int end = feed ? static_cast<int>(static_cast<const char*>(feed) - buffer) + 1 : length;
        if (m_nState == SEARCHING) {
            if (!feed) {
                m_nWrite = ring_write::WriteRun(m_szRing, RING_SIZE, m_nWrite, buffer + at, length - at);
                break;
            }
        } else {
            end = std::min(end, at + PTB_LINE_MAX - m_nLineLen);
        }
        m_nWrite = ring_write::WriteRun(m_szRing, RING_SIZE, m_nWrite, buffer + at, end - at);
        at = end;
        ParseLine();
    }
    FreeChunkBlock(buffer);
    return 1;
}

// Walks the ring in the pieces that lie together; each byte is looked at
// once, and a line ends where the byte-wise walk would end it.
void CWeatherPTB::ParseLine()
{
    using ring_write::Advance;
    using ring_write::Piece;
    if (m_nState == SEARCHING) {
        while (m_nRead != m_nWrite) {
            const int piece = Piece(m_nRead, m_nWrite, RING_SIZE);
            const char* from = m_szRing + m_nRead;
            int skipped = 0;
            while (skipped < piece && !StartsLine(from[skipped]))
                ++skipped;
            m_nRead = Advance(m_nRead, skipped, RING_SIZE);
            if (skipped < piece) {
                m_nState = COLLECTING;
                m_nLineLen = 0;
                break;
            }
        }
    }
    if (m_nState == COLLECTING) {
        while (m_nRead != m_nWrite) {
            const char* from = m_szRing + m_nRead;
            const int piece = std::min(Piece(m_nRead, m_nWrite, RING_SIZE), PTB_LINE_MAX - m_nLineLen);
            // A line feed ends the line once it holds PTB_LINE_MIN characters.
            int take = piece;
            bool ended = false;
            for (const char* feed = from;
                 (feed = static_cast<const char*>(std::memchr(feed, kLineFeed, static_cast<size_t>(from + piece - feed))));
                 ++feed) {
                const int upTo = static_cast<int>(feed - from) + 1;
                if (m_nLineLen + upTo >= PTB_LINE_MIN) {
                    take = upTo;
                    ended = true;
                    break;
                }
            }
            std::memcpy(m_szLine + m_nLineLen, from, static_cast<size_t>(take));
            m_nLineLen += take;
            m_nRead = Advance(m_nRead, take, RING_SIZE);
            // A line that fills the buffer is closed there, like the probe's
            // at its own bound, so nothing is written past it.
            if (ended || m_nLineLen >= PTB_LINE_MAX) {
                m_nState = COMPLETE;
                break;
            }
        }
    }
    if (m_nState == COMPLETE) {
        m_szLine[m_nLineLen] = '\0';
        double pressure = 0.0;
        if (answer_scan::ScanBarometerAnswer(m_szLine, pressure) == 1)
            m_pOwner->SetBarometerReading(pressure);
        m_nState = SEARCHING;
    }
}
