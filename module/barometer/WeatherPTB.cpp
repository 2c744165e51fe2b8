#include "barometer/WeatherPTB.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "streams/ByteClientPost.h"
#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"
#include "probe/PollRule.h"
#include "driverloader/Driver.h"
#include "eventlog/EvLogger.h"
#include "windowing/CWinApp.h"
#include "windowing/MessageLoop.h"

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

bool CWeatherPTB::Start()
{
    if (m_bStarted)
        return false;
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
    m_pollMemory = PollMemory{};
    m_answers.Restart();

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
    LogUnaskedAtStop(m_pLogger, Name(), m_answers);
    m_answers.Restart();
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
    // The driver's own tick reports a step of the clock; the channel follows it.
    const PollDecision decision =
        PollDue(m_pOwner->CurrentTime(), qzwin::NowMs(), m_dLastPoll, m_nInterval, m_pollMemory);
    if (decision.clockStep < 0.0)
        m_answers.Close();
    if (!decision.poll)
        return;
    m_answers.Polled();
    SendCommand(NewPollCommand());
}

const char* CWeatherPTB::Name() const
{
    return m_pDriver ? m_pDriver->GetDriverConfig() : "barometer";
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

int CWeatherPTB::OnReceive(char* buffer, int length, int)
{
    for (int i = 0; i < length; ++i) {
        const char c = buffer[i];
        m_szRing[m_nWrite] = c;
        m_nWrite = (m_nWrite + 1) % RING_SIZE;
        if (c == kLineFeed || m_nState != SEARCHING)
            ParseLine();
    }
    FreeChunkBlock(buffer);
    return 1;
}

void CWeatherPTB::ParseLine()
{
    if (m_nState == SEARCHING) {
        while (m_nRead != m_nWrite) {
            if (StartsLine(m_szRing[m_nRead])) {
                m_nState = COLLECTING;
                m_nLineLen = 0;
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
            // A line that fills the buffer is closed there, like the probe's
            // at its own bound, so nothing is written past it.
            if ((c == kLineFeed && m_nLineLen >= PTB_LINE_MIN) || m_nLineLen >= PTB_LINE_MAX) {
                m_nState = COMPLETE;
                break;
            }
        }
    }
    if (m_nState == COMPLETE) {
        m_szLine[m_nLineLen] = '\0';
        double pressure = 0.0;
        if (std::sscanf(m_szLine, "%lf", &pressure) == 1) {
            if (m_answers.Take())
                m_pOwner->SetBarometerReading(pressure);
            else
                LogFirstUnasked(m_pLogger, Name(), m_answers);
        }
        m_nState = SEARCHING;
    }
}
