#include "qzhost/Station.h"

#include <functional>

#include "driverloader/Driver.h"
#include "sinks/RinexSink.h"
#include "sinks/TextFormat.h"
#include "status/SilenceRule.h"
#include "windowing/MessageLoop.h"

namespace qzhost {

namespace {

constexpr int PROBE_FLAGS = 0xffff;
constexpr UINT WM_PROBE_LOST = WM_APP + 2;
constexpr UINT_PTR SILENCE_TIMER_ID = 1;
constexpr std::uint64_t MS_PER_SECOND = 1000;

bool StartFailed(ADriver::State state)
{
    return state == ADriver::DRV_NOT_STARTED || state == ADriver::DRV_OPEN_FAILED || state == ADriver::DRV_INVALID;
}

}  // namespace

// Hears the probe connection's reports, on the I/O thread, and tells the
// station of a loss on its own thread. The log hears them from the driver
// loader itself. Its timer asks the station after every interval whether
// the instruments still answer.
class ProbeWatch final : public CWnd, public Error_Handler {
public:
    ProbeWatch(std::function<void()> onLost, std::function<void()> onTick, UINT tickMs)
        : m_onLost(std::move(onLost)), m_onTick(std::move(onTick))
    {
        const RECT none = { 0, 0, 0, 0 };
        Create(nullptr, "probe watch", 0, none, nullptr, 0);
        if (m_hWnd)
            SetTimer(SILENCE_TIMER_ID, tickMs, nullptr);
    }
    ~ProbeWatch() override
    {
        if (m_hWnd)
            KillTimer(SILENCE_TIMER_ID);
        DestroyWindow();
    }
    bool IsCreated() const { return m_hWnd != nullptr; }
    // Why Start was refused, when the device has another user; told on the
    // thread that starts the connection.
    const std::string& Refusal() const { return m_refusal; }

    void Error(const Object*, int code, const char* text) override
    {
        if (code == CDriver::REPORT_LOST)
            PostMessageA(m_hWnd, WM_PROBE_LOST, 0, 0);
        else if (code == CDriver::REPORT_BUSY)
            m_refusal = text ? text : "";
    }

protected:
    LRESULT OnLost(WPARAM, LPARAM)
    {
        m_onLost();
        return 0;
    }
    void OnTimer(UINT) { m_onTick(); }
    DECLARE_MESSAGE_MAP()

private:
    std::function<void()> m_onLost;
    std::function<void()> m_onTick;
    std::string m_refusal;
};

BEGIN_MESSAGE_MAP(ProbeWatch, CWnd)
    ON_MESSAGE(WM_PROBE_LOST, OnLost)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// What the station has told of its instruments' answers.
struct AnswerLog {
    AnswerLog(std::uint64_t intervalMs, std::uint64_t nowMs) : probe(intervalMs, nowMs), barometer(intervalMs, nowMs) {}
    SilenceRule probe;
    SilenceRule barometer;
    bool anySample = false;
    double lastGps = 0.0;             // time of the last sample taken
    bool unasked = false;             // extra answers are being dropped
    std::uint64_t unaskedDropped = 0; // in this episode
    std::uint64_t unaskedSinceLast = 0;
};

Station::Station(StationConfig config, const StationContext& context)
    : m_config(std::move(config)), m_context(context)
{
}

Station::~Station() { Stop(); }

void Station::Report(const std::function<void(StationStatus&)>& change)
{
    if (m_context.status)
        m_context.status->Update(m_config.name, change);
}

bool Station::Start(std::string& error)
{
    Report([this](StationStatus& status) {
        status.device = m_config.probeKey;
        status.interval = m_config.interval;
        status.state = StationState::STARTING;
        status.barometer = m_config.addBarometer ? BarometerState::RUNNING : BarometerState::NONE;
        status.problem.clear();
    });
    if (!m_context.rinexFolder.empty()) {
        RinexOptions options;
        options.folder = m_context.rinexFolder;
        options.version = m_context.rinexVersion == 2 ? RinexVersion::V2_11 : RinexVersion::V3_05;
        options.markerName = m_config.marker.empty() ? m_config.name : m_config.marker;
        options.siteId = m_config.siteId;
        options.runBy = m_config.runBy;
        options.intervalSeconds = m_config.interval;
        options.hasBarometer = m_config.addBarometer;
        if (m_config.position) {
            const Position& p = *m_config.position;
            options.barometerPosition = { p.x, p.y, p.z, p.height };
        }
        options.utcNow = [clock = m_context.clock] { return clock->NowUtc(); };
        options.log = m_context.log;
        m_rinex = std::make_unique<RinexSink>(std::move(options));
    }
    m_target = std::make_unique<TargetWindow>(m_config.name, *m_context.clock,
                                              [this](const Sample& sample) { Deliver(sample); });
    if (!m_target->IsCreated()) {
        error = "cannot create its target window";
        return false;
    }

    m_pDriver = m_context.factory->CreateDecoder(nullptr, m_context.clock);
    if (!m_pDriver) {
        error = "the module made no driver";
        return false;
    }
    m_pDriver->SetTarget(m_target.get());
    m_pDriver->SetInterval(m_config.interval);
    m_pDriver->LoadSettings(CString(m_config.key));
    m_pDriver->Enable(1);

    const std::uint64_t intervalMs = static_cast<std::uint64_t>(m_config.interval > 0 ? m_config.interval : 1) *
                                     MS_PER_SECOND;
    m_answers = std::make_unique<AnswerLog>(intervalMs, qzwin::NowMs());
    m_watch = std::make_unique<ProbeWatch>([this] { RestartDriver(); }, [this] { CheckSilence(); },
                                           static_cast<UINT>(intervalMs));
    if (!m_watch->IsCreated()) {
        error = "cannot create its probe watch window";
        return false;
    }
    // The probe connection makes its own server; the driver's client
    // replaces the empty one in Start. The probe is this station's alone.
    m_pProbe = CDriver::Construct(m_config.probeKey.c_str(), nullptr, nullptr, m_watch.get(),
                                  m_config.probeKey.c_str(), PROBE_FLAGS, true);
    if (!m_pProbe) {
        error = "its probe connection " + m_config.probeKey + " cannot be made";
        return false;
    }
    // A device that is not there yet is opened when it comes.
    const ADriver::State probeState = m_pProbe->StartAndKeepTrying();
    if (StartFailed(probeState)) {
        error = m_watch->Refusal().empty()
                    ? std::string("its probe connection cannot be opened (") + m_pProbe->GetDriverConfig() + ")"
                    : m_watch->Refusal();
        return false;
    }
    m_descriptor = QZConnection(CString(m_pProbe->GetDriverConfig()));
    if (!m_pDriver->Start(m_pProbe->GetServer(), m_pProbe->GetClient(), &m_descriptor, 0)) {
        error = "its driver did not take the probe connection";
        return false;
    }
    // A device still being opened leaves the station starting until its
    // first sample.
    Report([device = std::string(m_pProbe->GetDriverConfig()), probeState](StationStatus& status) {
        status.device = device;
        if (probeState == ADriver::DRV_RUNNING)
            status.state = StationState::RUNNING;
    });
    return true;
}

void Station::Stop()
{
    if (m_pDriver) {
        m_pDriver->Stop();
        m_pDriver->Release();
        m_pDriver = nullptr;
    }
    if (m_pProbe) {
        Object::Destruct(m_pProbe);
        m_pProbe = nullptr;
    }
    m_watch.reset();
    m_target.reset();
    if (m_rinex) {
        m_rinex->Flush();
        m_rinex->Close();
        m_rinex.reset();
    }
}

// A probe lost halfway through an answer leaves that half in the driver's
// receive ring, where it would join the first answer of the device that
// comes back. Starting the driver again on the same connection empties the
// ring; the bytes read before the loss were posted before the loss was.
void Station::RestartDriver()
{
    Report([](StationStatus& status) { status.state = StationState::LOST; });
    if (m_pDriver && m_pProbe)
        m_pDriver->Start(m_pProbe->GetServer(), m_pProbe->GetClient(), &m_descriptor, 0);
}

void Station::Log(int level, const std::string& text) const
{
    if (m_context.log)
        m_context.log(level, text);
}

void Station::CheckSilence()
{
    const std::uint64_t now = qzwin::NowMs();
    const double nowUtc = m_context.clock->NowUtc();
    auto since = [&](const SilenceRule& rule) {
        const double at = nowUtc - static_cast<double>(now - rule.SinceMs()) / MS_PER_SECOND;
        return (rule.EverAnswered() ? "since " : "since the station started at ") + IsoUtc(at);
    };
    std::uint64_t missed = 0;
    const SilenceRule::Change probe = m_answers->probe.Check(now, missed);
    if (probe == SilenceRule::Change::SILENT)
        Log(LOG_WARNING, "station \"" + m_config.name + "\": the probe " + m_config.probeKey +
                             " has not answered " + since(m_answers->probe));
    if (missed > 0 || probe == SilenceRule::Change::SILENT)
        Report([&](StationStatus& status) {
            status.unansweredPolls += missed;
            if (m_answers->probe.Silent() && status.state == StationState::RUNNING)
                status.state = StationState::NOT_ANSWERING;
        });
    if (!m_config.addBarometer)
        return;
    std::uint64_t barometerMissed = 0;
    if (m_answers->barometer.Check(now, barometerMissed) == SilenceRule::Change::SILENT) {
        Log(LOG_WARNING, "station \"" + m_config.name + "\": the barometer has not answered " +
                             since(m_answers->barometer));
        Report([](StationStatus& status) { status.barometer = BarometerState::NOT_ANSWERING; });
    }
}

// One answer per poll: answers the probe sends unasked all carry the time
// of the last poll, and would cost every output and the other stations.
bool Station::TakeAnswer(const Sample& sample)
{
    AnswerLog& a = *m_answers;
    if (a.anySample && sample.gpsSeconds == a.lastGps) {
        ++a.unaskedDropped;
        ++a.unaskedSinceLast;
        if (!a.unasked)
            Log(LOG_WARNING, "station \"" + m_config.name + "\": the probe " + m_config.probeKey +
                                 " sends answers nobody asked for; only the first answer to each poll is kept");
        a.unasked = true;
        return false;
    }
    if (a.unasked && a.unaskedSinceLast == 0) {
        Log(LOG_INFO, "station \"" + m_config.name + "\": the probe answers only when asked again; " +
                          std::to_string(a.unaskedDropped) + " unasked answers were dropped");
        a.unasked = false;
        a.unaskedDropped = 0;
    }
    a.unaskedSinceLast = 0;
    a.anySample = true;
    a.lastGps = sample.gpsSeconds;

    const std::uint64_t now = qzwin::NowMs();
    if (a.probe.Answered(now) == SilenceRule::Change::ANSWERS_AGAIN)
        Log(LOG_INFO, "station \"" + m_config.name + "\": the probe " + m_config.probeKey + " answers again");
    if (m_config.addBarometer && !IsMissing(sample.pressure) &&
        a.barometer.Answered(now) == SilenceRule::Change::ANSWERS_AGAIN)
        Log(LOG_INFO, "station \"" + m_config.name + "\": the barometer answers again");
    return true;
}

void Station::Deliver(const Sample& answer)
{
    if (!TakeAnswer(answer))
        return;
    Sample sample = answer;
    sample.hasBarometer = m_config.addBarometer;
    bool taken = true;
    if (m_context.sinks)
        taken = m_context.sinks->Write(sample);
    if (m_rinex)
        taken = m_rinex->Write(sample) && taken;
    Report([&](StationStatus& status) {
        status.last = sample;
        status.lastUtc = m_context.clock->NowUtc();
        ++status.samples;
        if (!taken)
            ++status.lost;
        if (status.state == StationState::STARTING || status.state == StationState::LOST ||
            status.state == StationState::NOT_ANSWERING)
            status.state = StationState::RUNNING;
        if (status.barometer != BarometerState::NONE)
            status.barometer = IsMissing(sample.pressure) ? BarometerState::NOT_ANSWERING : BarometerState::RUNNING;
    });
}

}  // namespace qzhost
