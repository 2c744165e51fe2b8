/*
 * Runs one station from start to end. Start makes the RINEX output, the driver and the probe
 * connection in that order; from then on the target window's events drive the station. A sample
 * passes TakeAnswer, goes to the shared sinks and the station's own RINEX output, and ends on the
 * status board. TakeAnswer and OnTick share m_answers: the one notes answers, the other looks for
 * silence. Stop takes everything down in the destructor, also after a Start that failed halfway.
 */
#include "qzhost/Station.h"

#include <functional>

#include "driverloader/Driver.h"
#include "qzhost/SettingsKey.h"
#include "sinks/RinexWriter.h"
#include "sinks/TextFormat.h"
#include "status/SilenceRule.h"
#include "windowing/MessageLoop.h"

namespace qzhost {

namespace {

constexpr int PROBE_FLAGS = 0xffff;
constexpr std::uint64_t MS_PER_SECOND = 1000;

// Other states let the start go on, among them that of a device still waited for.
bool StartFailed(ADriver::State state)
{
    return state == ADriver::DRV_NOT_STARTED || state == ADriver::DRV_OPEN_FAILED || state == ADriver::DRV_INVALID;
}

// An interval of 0 or less counts as one second, so the result is at least 1000. The cast comes
// before the multiplication, which is therefore done in 64 bits.
std::uint64_t IntervalMs(const StationConfig& config)
{
    return static_cast<std::uint64_t>(config.interval > 0 ? config.interval : 1) * MS_PER_SECOND;
}

}  // namespace

// The context's clock is dereferenced here, so it must be set before a station is made. A day's
// interval, 86400 seconds, gives 86,400,000 ms, which fits the window's UINT.
Station::Station(const StationContext& context, const StationConfig& config)
    : m_context(context), m_answers(IntervalMs(config), qzwin::NowMs()),
      m_target(config.name, config.addBarometer, *context.clock, static_cast<StationEvents&>(*this),
               static_cast<UINT>(IntervalMs(config)))
{
}

// The body runs before the members are destroyed, so the target window still exists while Stop
// ends the driver and the probe that were given it.
Station::~Station() { Stop(); }

// Does nothing without a board, so callers need no test of their own and must not count on the
// change having run.
void Station::Report(StatusChange change)
{
    if (m_context.status)
        m_context.status->Update(Name(), change, m_statusPlace);
}

bool Station::Start(const StationConfig& config, std::string& error)
{
    m_fingerprint = config.fingerprint;
    // Shows the settings key as the device until the opened connection can tell its own text,
    // further down.
    Report([&config](StationStatus& status) {
        status.device = config.probeKey;
        status.barometerDevice = config.addBarometer ? config.barometerDevice : std::string();
        status.interval = config.interval;
        status.state = StationState::STARTING;
        status.barometer = config.addBarometer ? BarometerState::RUNNING : BarometerState::NONE;
        status.problem.clear();
    });
    if (m_context.rinex) {
        RinexOptions options;
        options.folder = m_context.rinexFolder;
        options.version = m_context.rinexVersion == 2 ? RinexVersion::V2_11 : RinexVersion::V3_05;
        options.markerName = config.marker.empty() ? config.name : config.marker;
        options.siteId = config.siteId;
        options.runBy = config.runBy;
        options.intervalSeconds = config.interval;
        options.hasBarometer = config.addBarometer;
        if (config.position) {
            const Position& p = *config.position;
            options.barometerPosition = { p.x, p.y, p.z, p.height };
        }
        // Takes a copy of the clock pointer, not the station, so only the clock has to outlive the
        // function.
        options.utcNow = [clock = m_context.clock] { return clock->NowUtc(); };
        options.log = m_context.log;
        m_rinex = m_context.rinex->Open(std::move(options));
    }
    // The window was made in the constructor, which has no way to return a reason; its failure is
    // told here.
    if (!m_target.IsCreated()) {
        error = "cannot create its target window";
        return false;
    }

    m_pDriver = m_context.factory->CreateDecoder(nullptr, m_context.clock);
    if (!m_pDriver) {
        error = "the module made no driver";
        return false;
    }
    // Target, interval and settings are given to the driver before it is started on the connection
    // below.
    m_pDriver->SetTarget(&m_target);
    m_pDriver->SetInterval(config.interval);
    m_pDriver->LoadSettings(CString(config.key));
    m_pDriver->Enable(1);

    // The probe connection makes its own server; the driver's client
    // replaces the empty one in Start. The probe is this station's alone.
    m_pProbe = CDriver::Construct(config.probeKey.c_str(), nullptr, nullptr, &m_target,
                                  config.probeKey.c_str(), PROBE_FLAGS, true);
    if (!m_pProbe) {
        error = "its probe connection " + config.probeKey + " cannot be made";
        return false;
    }
    // A device that is not there yet is opened when it comes.
    TargetWindow::RefusalCatch refusal;
    const ADriver::State probeState = m_pProbe->StartAndKeepTrying();
    if (StartFailed(probeState)) {
        // The refusal caught during the start tells more than the connection's text, which stands
        // in only when nothing was caught.
        error = refusal.Text().empty()
                    ? std::string("its probe connection cannot be opened (") + m_pProbe->GetDriverConfig() + ")"
                    : refusal.Text();
        return false;
    }
    // Kept as a member because OnProbeLost starts the driver with it again.
    m_descriptor = QZConnection(CString(m_pProbe->GetDriverConfig()));
    if (!m_pDriver->Start(m_pProbe->GetServer(), m_pProbe->GetClient(), &m_descriptor, 0)) {
        error = "its driver did not take the probe connection";
        return false;
    }
    // A device still being opened leaves the station starting until its
    // first sample.
    Report([device = std::string(m_pProbe->GetDriverConfig()), probeState](StationStatus& status) {
        status.device = device;
        status.device.shrink_to_fit();  // the settings key it held first was longer
        if (probeState == ADriver::DRV_RUNNING)
            status.state = StationState::RUNNING;
    });
    return true;
}

void Station::Stop()
{
    // The driver goes first, since it works on the probe's server and client. The RINEX output is
    // closed after both sources of its samples. Each pointer is cleared, so a second call finds
    // nothing to do.
    if (m_pDriver) {
        m_pDriver->Stop();
        m_pDriver->Release();
        m_pDriver = nullptr;
    }
    if (m_pProbe) {
        Object::Destruct(m_pProbe);
        m_pProbe = nullptr;
    }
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
void Station::OnProbeLost()
{
    Report([](StationStatus& status) { status.state = StationState::LOST; });
    // Either can be null when Start gave up before making it.
    if (m_pDriver && m_pProbe)
        m_pDriver->Start(m_pProbe->GetServer(), m_pProbe->GetClient(), &m_descriptor, 0);
}

// Only for what the log tells: not kept with every station.
std::string Station::ProbeKey() const { return JoinKey(StationKey(Name()), PROBE_SUBKEY); }

void Station::Log(int level, const std::string& text) const
{
    if (m_context.log)
        m_context.log(level, text);
}

void Station::OnTick()
{
    const std::uint64_t now = qzwin::NowMs();
    const double nowUtc = m_context.clock->NowUtc();
    auto since = [&](const SilenceRule& rule) {
        // The rules count in milliseconds of NowMs, the log tells UTC, so the age is taken off the
        // present time: with now at 100000 and SinceMs at 70000 the silence began 30 seconds
        // before nowUtc. The cast keeps fractions of a second.
        const double at = nowUtc - static_cast<double>(now - rule.SinceMs()) / MS_PER_SECOND;
        return (rule.EverAnswered() ? "since " : "since the station started at ") + IsoUtc(at);
    };
    std::uint64_t missed = 0;
    const SilenceRule::Change probe = m_answers.probe.Check(now, missed);
    if (probe == SilenceRule::Change::SILENT)
        Log(LOG_WARNING, "station \"" + Name() + "\": the probe " + ProbeKey() +
                             " has not answered " + since(m_answers.probe));
    // The board is left alone on ticks that bring nothing new.
    if (missed > 0 || probe == SilenceRule::Change::SILENT)
        Report([&](StationStatus& status) {
            status.unansweredPolls += missed;
            // Only a running station becomes NOT_ANSWERING; STARTING and LOST already tell why
            // there are no answers, and stay.
            if (m_answers.probe.Silent() && status.state == StationState::RUNNING)
                status.state = StationState::NOT_ANSWERING;
        });
    if (!HasBarometer())
        return;
    // Needed for the call only: unansweredPolls counts the probe's missed polls, not the
    // barometer's.
    std::uint64_t barometerMissed = 0;
    if (m_answers.barometer.Check(now, barometerMissed) == SilenceRule::Change::SILENT) {
        Log(LOG_WARNING, "station \"" + Name() + "\": the barometer has not answered " +
                             since(m_answers.barometer));
        Report([](StationStatus& status) { status.barometer = BarometerState::NOT_ANSWERING; });
    }
}

// One answer per poll: answers the probe sends unasked all carry the time
// of the last poll, and would cost every output and the other stations.
bool Station::TakeAnswer(const Sample& sample)
{
    AnswerLog& a = m_answers;
    // Exact comparison is right here, because the extra answers carry the very same poll time.
    // anySample keeps a first sample at time 0 from matching the initial lastGps.
    if (a.anySample && sample.gpsSeconds == a.lastGps) {
        ++a.unaskedDropped;
        ++a.unaskedSinceLast;
        if (!a.unasked)
            Log(LOG_WARNING, "station \"" + Name() + "\": the probe " + ProbeKey() +
                                 " sends answers nobody asked for; only the first answer to each poll is kept");
        a.unasked = true;
        return false;
    }
    // The episode ends at the second new poll time with no extras between. Times 100, 100, 100,
    // 130, 160: two are dropped, 130 is taken but finds unaskedSinceLast at 2 and only clears it,
    // and 160 finds 0 and logs 2 dropped answers.
    if (a.unasked && a.unaskedSinceLast == 0) {
        Log(LOG_INFO, "station \"" + Name() + "\": the probe answers only when asked again; " +
                          std::to_string(a.unaskedDropped) + " unasked answers were dropped");
        a.unasked = false;
        a.unaskedDropped = 0;
    }
    a.unaskedSinceLast = 0;
    a.anySample = true;
    a.lastGps = sample.gpsSeconds;

    const std::uint64_t now = qzwin::NowMs();
    // Called for each sample taken, not just for the log: it tells the rule that the probe
    // answered.
    if (a.probe.Answered(now) == SilenceRule::Change::ANSWERS_AGAIN)
        Log(LOG_INFO, "station \"" + Name() + "\": the probe " + ProbeKey() + " answers again");
    // The order matters: a sample without pressure must not count as an answer of the barometer,
    // so Answered is not reached for it and the silence runs on.
    if (HasBarometer() && !IsMissing(sample.pressure) &&
        a.barometer.Answered(now) == SilenceRule::Change::ANSWERS_AGAIN)
        Log(LOG_INFO, "station \"" + Name() + "\": the barometer answers again");
    return true;
}

void Station::OnSample(const Sample& sample)
{
    if (!TakeAnswer(sample))
        return;
    bool taken = true;
    if (m_context.sinks)
        taken = m_context.sinks->Write(sample);
    // Write stands before taken, so the RINEX output gets the sample even when the shared sinks
    // failed; the other way round && would skip it.
    if (m_rinex)
        taken = m_rinex->Write(sample) && taken;
    Report([&](StationStatus& status) {
        status.last = sample;
        status.lastUtc = m_context.clock->NowUtc();
        ++status.samples;
        // Counts samples, not outputs: one that both outputs failed to take adds 1.
        if (!taken)
            ++status.lost;
        // A sample proves that the probe answers, which ends these three states.
        if (status.state == StationState::STARTING || status.state == StationState::LOST ||
            status.state == StationState::NOT_ANSWERING)
            status.state = StationState::RUNNING;
        if (status.barometer != BarometerState::NONE)
            status.barometer = IsMissing(sample.pressure) ? BarometerState::NOT_ANSWERING : BarometerState::RUNNING;
    });
}

}  // namespace qzhost
