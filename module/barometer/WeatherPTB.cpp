/*
 * Polls a barometer over the connection named in the owner's settings and hands its pressures to
 * the owner. Start builds the client, the driver and the sender, then sets the timer; OnTimer
 * decides when a command goes out and notes it in m_answers. Incoming bytes arrive as window
 * messages, go through the line assembler and reach ParseLine, which passes a reading on only if
 * m_answers grants it. Stop takes everything down again and may run twice or without a Start.
 */
#include "barometer/WeatherPTB.h"

#include <cstring>
#include <new>

#include "driverloader/Driver.h"
#include "eventlog/EvLogger.h"
#include "host_sdk/StationSettings.h"
#include "probe/PollRule.h"
#include "streams/ByteClientPost.h"
#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"
#include "windowing/CWinApp.h"
#include "windowing/MessageLoop.h"

namespace {
constexpr int kDriverFlags = 0xffff;
const char kFailedText[] = "Initialization of barometer driver for Vaisala PTB220 failed.";
const char kSuccessFormat[] = "Initialization of barometer driver for Vaisala PTB220 was successful (%s).";

}  // namespace

bool BarometerStartFailed(unsigned state)
{
    // Any other state counts as started, so a further failure state has to be added here.
    return state == ADriver::DRV_NOT_STARTED || state == ADriver::DRV_OPEN_FAILED || state == ADriver::DRV_INVALID;
}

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
    // The watch posts to this window, so it needs the handle before Start gives the watch to the
    // driver.
    m_linkWatch.m_hWnd = m_hWnd;
    m_pLogger = owner->GetLogger();
    m_nInterval = owner->GetInterval();
}

CWeatherPTB::~CWeatherPTB()
{
    // Stop needs the window to kill the timer and empty the queue, so the window is destroyed
    // last.
    Stop();
    if (m_hWnd) {
        DrainDriverData(m_hWnd);
        DestroyWindow();
    }
}

void CWeatherPTB::SetInterval(int seconds)
{
    // An invalid value leaves the former interval in force.
    if (IsValidInterval(seconds))
        m_nInterval = seconds;
}

void CWeatherPTB::LogFailure()
{
    if (m_pLogger)
        m_pLogger->Print(AEvLogger::Failure, "%s", kFailedText);
}

LineAssembler<BarometerLineRule>* CWeatherPTB::Line()
{
    // Built once and kept across stops. When memory runs out this gives null, which Start reports
    // and OnReceive skips.
    if (!m_pLine)
        m_pLine.reset(new (std::nothrow) LineAssembler<BarometerLineRule>());
    return m_pLine.get();
}

bool CWeatherPTB::Start()
{
    // Once m_bStarted is set, another Start is refused without a log line until Stop clears it.
    if (m_bStarted)
        return false;
    if (!Line()) {
        LogFailure();
        return false;
    }
    // The driver is given this pointer, so it has to exist first. A client left by a failed
    // Construct is used again.
    if (!m_pClient)
        m_pClient = new ByteClientPost(this, WM_DRIVER_DATA);

    QZWeatherHMP* owner = m_pOwner;
    const CString key =
        owner->GetRegistryKey() + station_settings::CONNECTIONS_PATH + "\\" + owner->GetConnectionName();

    // Every report still reaches the host's log; the watch only resynchronises.
    m_pDriver = CDriver::Construct(key, nullptr, m_pClient, &m_linkWatch, key, kDriverFlags, false);
    if (!m_pDriver) {
        LogFailure();
        return false;
    }
    m_bStarted = true;

    if (BarometerStartFailed(m_pDriver->Start(nullptr, -1, -1))) {
        Object::Destruct(m_pDriver);
        m_pDriver = nullptr;
        LogFailure();
        return false;
    }

    if (!m_pSender)
        m_pSender = new ByteServerSend(m_pDriver->GetClient(), COMMAND_CAPACITY);

    // Half a line, the poll memory and the open answers of an earlier run must not carry over into
    // this one.
    m_pLine->Reset();
    m_pollMemory = PollMemory{};
    m_answers.Restart();

    // The timer runs at a fixed tick, and PollDue weighs the interval on each one, so SetInterval
    // needn't restart it.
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
    // Logged before Restart clears the answers, and before the driver goes, because Name reads its
    // configuration.
    LogUnaskedAtStop(m_pLogger, Name(), m_answers);
    m_answers.Restart();
    if (m_nTimer != 0)
        KillTimer(m_nTimer);
    m_nTimer = 0;
    if (m_pSender) {
        // The sender was made from the driver's client, so it goes before the driver.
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
        // Deleted after the driver that was given it. The queue is emptied last, when this client
        // can post no more.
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
    // Refreshed on every tick for PrefetchForTimer; null until the first.
    m_pOwnerInstrument = m_pOwner->LastInstrument();
    if (decision.clockStep < 0.0)
        m_answers.Close();
    if (!decision.poll)
        return;
    // Noted before the command goes out, since ParseLine judges the answer by it.
    m_answers.Polled();
    SendCommand(NewPollCommand());
}

void CWeatherPTB::PrefetchForTimer(UINT_PTR) const
{
    // The owner and its target are far from this window in memory; the
    // tick asks both for the time.
    __builtin_prefetch(m_pOwner->CurrentTimeFields());
    // A prefetch is only a hint and doesn't fault on a bad address, so a pointer from the tick
    // before will do.
    if (m_pOwnerInstrument)
        __builtin_prefetch(m_pOwnerInstrument);
}

const char* CWeatherPTB::Name() const
{
    // The fixed word gives log lines a name while there is no driver.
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
    if (m_pLine)
        m_pLine->Drop();
    return 0;
}

void CWeatherPTB::SendCommand(char* text)
{
    if (m_pSender)
        m_pSender->SendData(text, static_cast<long>(std::strlen(text)));
    // The text must come from new[]; it is freed here even when there is no sender and nothing was
    // sent.
    delete[] text;
}

LRESULT CWeatherPTB::OnDriverData(WPARAM wParam, LPARAM lParam)
{
    // The message carries the block's address and length, and OnReceive takes over freeing it.
    OnReceive(reinterpret_cast<char*>(wParam), static_cast<int>(lParam), 0);
    return 1;
}

int CWeatherPTB::OnReceive(char* buffer, int length, int)
{
    if (LineAssembler<BarometerLineRule>* line = Line())
        line->Feed({ buffer, static_cast<size_t>(length) }, [this](const char* text, int) { ParseLine(text); });
    // Freed even without an assembler, or the block would leak.
    FreeChunkBlock(buffer);
    return 1;
}

void CWeatherPTB::ParseLine(const char* line)
{
    const std::optional<double> pressure = ReadBarometerAnswer(line);
    // A line without a usable number returns before Take, so noise doesn't use up the answer a
    // poll is waiting for.
    if (!pressure)
        return;
    if (m_answers.Take())
        m_pOwner->SetBarometerReading(*pressure);
    else
        LogFirstUnasked(m_pLogger, Name(), m_answers);
}
