#include "station/WeatherHMP.h"

#include <atomic>
#include <new>

#include "streams/ByteClientPost.h"
#include "streams/ByteServerSend.h"
#include "streams/DriverData.h"
#include "probe/PollRule.h"
#include "barometer/WeatherPTB.h"
#include "page/SelectPTBDlg.h"
#include "eventlog/EvLogger.h"
#include "host_sdk/QZInstrument.h"
#include "host_sdk/QZLogOutput.h"
#include "host_sdk/QZTarget.h"
#include "kernel/Byte_Stream.h"
#include "resources/Templates.h"

const char* const WEATHER_HMP_NAME = "Weather Station Vaisala HMP243";

namespace {

constexpr unsigned long kLogKindFailure = 0xFF;
constexpr unsigned long kLogKindWarning = 0xFF00;

// Shared by every driver of the module. The count changes on the UI thread
// only; the log output pointer is also read by LogCallback on the logger's
// thread, hence atomic.
int g_nDrivers = 0;
std::atomic<QZLogOutput*> g_pLogOutput{ nullptr };

}  // namespace

int LogCallback(const char* text, unsigned long kind)
{
    if (!text)
        return 0;
    QZLogOutput* output = g_pLogOutput.load();
    if (!output)
        return 0;
    if (kind == kLogKindFailure)
        output->Error(0, text);
    else if (kind == kLogKindWarning)
        output->Warning(text);
    else
        output->Message(text);
    return 1;
}

BEGIN_MESSAGE_MAP(CWeatherHMP, CDialog)
    ON_WM_TIMER()
    ON_MESSAGE(WM_DRIVER_DATA, OnDriverData)
END_MESSAGE_MAP()

CWeatherHMP::CWeatherHMP(CWnd* /*pParent*/) : m_dPressure(INVALID_VALUE)
{
    ++g_nDrivers;
}

CWeatherHMP::~CWeatherHMP()
{
    // A driver released while still bound must not leave its client in the
    // host's server, nor a timer behind its window.
    if (m_pServer || m_nTimer)
        CWeatherHMP::Stop();
    // The channel logs as it stops, with the logger that may end below.
    delete m_pBarometer;
    m_pBarometer = nullptr;

    if (--g_nDrivers == 0) {
        if (m_pLogger) {
            CEvLogger::Delete(m_pLogger);
            m_pLogger = nullptr;
        }
        if (QZLogOutput* output = g_pLogOutput.exchange(nullptr))
            output->Release();
    }

    delete m_pSender;
    m_pSender = nullptr;
    delete m_pClient;
    m_pClient = nullptr;

    if (m_hWnd) {
        DrainDriverData(m_hWnd);
        CDialog::DestroyWindow();
    }
}

int CWeatherHMP::Release()
{
    // Stop's steps first: the connection's thread must stop posting before
    // the queue is drained and the window it posts to is destroyed.
    if (m_pServer || m_nTimer)
        CWeatherHMP::Stop();
    if (::IsWindow(m_hWnd)) {
        DrainDriverData(m_hWnd);
        CDialog::DestroyWindow();
    }
    delete this;
    return 0;
}

bool CWeatherHMP::Supports(long) { return true; }

const char* CWeatherHMP::GetName() { return WEATHER_HMP_NAME; }

bool CWeatherHMP::Attach(QZUnknown* host)
{
    m_pHost = host;
    if (::IsWindow(m_hWnd))
        return false;
    CDialog::Create(IDD_WEATHER_HMP, nullptr);
    return true;
}

void CWeatherHMP::Initialize(ATimeServer* timeServer)
{
    QZUnknown* output = m_pHost ? m_pHost->GetInterface(LOG_OUTPUT_ID) : nullptr;
    g_pLogOutput.store(static_cast<QZLogOutput*>(output));

    QZWeatherHMP* self = this;
    m_pLogger = CEvLogger::Create(self->GetName(), LogCallback, timeServer, false);

    // The channel copies the logger and the interval, so it comes last.
    m_pBarometer = new CWeatherPTB(this);
}

int CWeatherHMP::SetTarget(QZTargetSource* source)
{
    m_pTarget = source ? source->GetWindow() : nullptr;
    m_pInstrumentOf = nullptr;
    return 0;
}

bool CWeatherHMP::Start(Byte_Server* server, Byte_Client* commandClient, QZConnection* connection, long)
{
    if (!server)
        return false;
    // Moving to another server: the old one must not keep our client.
    if (m_pServer && m_pServer != server)
        m_pServer->Disconnect();

    m_pServer = server;
    m_pCommandClient = commandClient;
    m_pConnection = connection;

    if (!m_pClient)
        m_pClient = new ByteClientPost(this, WM_DRIVER_DATA);
    Byte_Client* previous = m_pServer->Switch(m_pClient);
    if (previous && previous != m_pClient)
        Object::Destruct(previous);

    // A sender built for another command client would write to a client the
    // host may have ended.
    if (m_pSender && m_pSender->GetReceiver() != m_pCommandClient) {
        delete m_pSender;
        m_pSender = nullptr;
    }
    if (!m_pSender)
        m_pSender = new ByteServerSend(m_pCommandClient, COMMAND_CAPACITY);

    m_line.Reset();
    m_nTimer = 0;
    m_pollMemory = PollMemory{};
    m_answers.Restart();

    m_nTimer = static_cast<unsigned int>(SetTimer(HMP_POLL_TIMER_ID, POLL_TICK_MS, nullptr));
    return true;
}

void CWeatherHMP::Stop()
{
    LogUnaskedAtStop(m_pLogger, GetConnectionInfo().GetString(), m_answers);
    m_answers.Restart();
    if (m_pServer)
        m_pServer->Disconnect();
    m_pServer = nullptr;
    if (m_nTimer != 0)
        KillTimer(m_nTimer);
    m_nTimer = 0;
}

CString CWeatherHMP::GetConnectionInfo()
{
    return m_pConnection ? m_pConnection->m_strText : CString();
}

int CWeatherHMP::GetDecoderType() { return WEATHER_HMP_DECODER_TYPE; }

void CWeatherHMP::Reset() {}

bool CWeatherHMP::Enable(long)
{
    m_bEnabled = true;
    return true;
}

bool CWeatherHMP::Disable()
{
    m_bEnabled = false;
    return true;
}

bool CWeatherHMP::IsEnabled() { return m_bEnabled; }

void CWeatherHMP::SetInterval(int seconds)
{
    // Below one second the poll rule has no boundary; keep what we have.
    if (!IsValidInterval(seconds))
        return;
    m_nInterval = seconds;
    if (m_pBarometer)
        m_pBarometer->SetInterval(seconds);
}

CPropertyPage* CWeatherHMP::CreatePropertyPage()
{
    return new (std::nothrow) CSelectPTBDlg(static_cast<QZWeatherStation*>(this));
}

void CWeatherHMP::DeletePropertyPage(CPropertyPage* page) { delete page; }

LRESULT CWeatherHMP::OnDriverData(WPARAM wParam, LPARAM lParam)
{
    OnReceive(reinterpret_cast<char*>(wParam), static_cast<int>(lParam), 0);
    return 1;
}

void CWeatherHMP::PrefetchForTimer(UINT_PTR) const
{
    // The target is far from this window in memory; the tick asks it for
    // the time.
    if (m_pInstrument)
        __builtin_prefetch(m_pInstrument);
}

double CWeatherHMP::CurrentTime()
{
    if (!m_pTarget)
        return 0.0;
    // The cross-cast is asked once per target given that offers the
    // interface; a target still being built is asked again.
    if (m_pInstrumentOf != m_pTarget || !m_pInstrument) {
        m_pInstrument = dynamic_cast<QZInstrument*>(m_pTarget);
        m_pInstrumentOf = m_pTarget;
    }
    QZInstrument* instrument = m_pInstrument;
    if (!instrument)
        return 0.0;
    QZClock* clock = instrument->GetClock();
    if (!clock)
        return 0.0;
    double t = 0.0;
    static_cast<QZTimeQuery*>(clock)->QueryTime(&t);
    return t;
}
