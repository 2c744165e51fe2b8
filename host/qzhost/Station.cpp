#include "host/qzhost/Station.h"

#include <functional>

#include "driverloader/Driver.h"
#include "host/sinks/RinexSink.h"

namespace qzhost {

namespace {

constexpr int PROBE_FLAGS = 0xffff;
constexpr UINT WM_PROBE_LOST = WM_APP + 2;

bool StartFailed(ADriver::State state)
{
    return state == ADriver::DRV_NOT_STARTED || state == ADriver::DRV_OPEN_FAILED || state == ADriver::DRV_INVALID;
}

}  // namespace

// Hears the probe connection's reports, on the I/O thread, and tells the
// station of a loss on its own thread. The log hears them from the driver
// loader itself.
class ProbeWatch final : public CWnd, public Error_Handler {
public:
    explicit ProbeWatch(std::function<void()> onLost) : m_onLost(std::move(onLost))
    {
        const RECT none = { 0, 0, 0, 0 };
        Create(nullptr, "probe watch", 0, none, nullptr, 0);
    }
    ~ProbeWatch() override { DestroyWindow(); }
    bool IsCreated() const { return m_hWnd != nullptr; }

    void Error(const Object*, int code, const char*) override
    {
        if (code == CDriver::REPORT_LOST)
            PostMessageA(m_hWnd, WM_PROBE_LOST, 0, 0);
    }

protected:
    LRESULT OnLost(WPARAM, LPARAM)
    {
        m_onLost();
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    std::function<void()> m_onLost;
};

BEGIN_MESSAGE_MAP(ProbeWatch, CWnd)
    ON_MESSAGE(WM_PROBE_LOST, OnLost)
END_MESSAGE_MAP()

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

    m_watch = std::make_unique<ProbeWatch>([this] { RestartDriver(); });
    if (!m_watch->IsCreated()) {
        error = "cannot create its probe watch window";
        return false;
    }
    // The probe connection makes its own server; the driver's client
    // replaces the empty one in Start.
    m_pProbe = CDriver::Construct(m_config.probeKey.c_str(), nullptr, nullptr, m_watch.get(),
                                  m_config.probeKey.c_str(), PROBE_FLAGS, false);
    if (!m_pProbe) {
        error = "its probe connection " + m_config.probeKey + " cannot be made";
        return false;
    }
    if (StartFailed(m_pProbe->Start(nullptr, -1, -1))) {
        error = std::string("its probe connection cannot be opened (") + m_pProbe->GetDriverConfig() + ")";
        return false;
    }
    m_descriptor = QZConnection(CString(m_pProbe->GetDriverConfig()));
    if (!m_pDriver->Start(m_pProbe->GetServer(), m_pProbe->GetClient(), &m_descriptor, 0)) {
        error = "its driver did not take the probe connection";
        return false;
    }
    Report([device = std::string(m_pProbe->GetDriverConfig())](StationStatus& status) {
        status.device = device;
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

void Station::Deliver(const Sample& sample)
{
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
        if (status.state == StationState::LOST || status.state == StationState::NOT_ANSWERING)
            status.state = StationState::RUNNING;
        if (status.barometer != BarometerState::NONE)
            status.barometer = IsMissing(sample.pressure) ? BarometerState::NOT_ANSWERING : BarometerState::RUNNING;
    });
}

}  // namespace qzhost
