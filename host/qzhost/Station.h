// One running station: its driver from the module's factory, its target
// window and its probe connection. It stops and ends all of them when it
// ends.
#pragma once

#include <memory>
#include <string>

#include "qzhost/StationStore.h"
#include "qzhost/TargetWindow.h"
#include "sinks/Sink.h"
#include "status/SilenceRule.h"
#include "status/StationStatus.h"
#include "host_sdk/QZDecoder.h"
#include "kernel/Object.h"

class CDriver;

namespace qzhost {

class RinexWriter;

// What the station has told of its instruments' answers.
// The flags go last, beside each other, to keep the station small.
struct AnswerLog {
    AnswerLog(std::uint64_t intervalMs, std::uint64_t nowMs) : probe(intervalMs, nowMs), barometer(intervalMs, nowMs) {}
    SilenceRule probe;
    SilenceRule barometer;
    double lastGps = 0.0;             // time of the last sample taken
    std::uint64_t unaskedDropped = 0; // in this episode
    std::uint64_t unaskedSinceLast = 0;
    bool anySample = false;
    bool unasked = false;             // extra answers are being dropped
};

struct StationContext {
    QZDecoderFactory* factory = nullptr;
    GpsClock* clock = nullptr;
    LogFn log;
    Sink* sinks = nullptr;  // shared by every station
    std::string rinexFolder;
    int rinexVersion = 3;
    RinexWriter* rinex = nullptr;  // shared by every station; none: no RINEX files
    StatusBoard* status = nullptr;  // none: nothing is reported
};

// Every station of a set shares one context, which outlives them.
class Station final : private StationEvents {
public:
    // Makes the station's window; Start does the rest.
    Station(const StationContext& context, const StationConfig& config);
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    ~Station();

    // Creates the driver and opens the probe; false with the reason.
    bool Start(const StationConfig& config, std::string& error);
    // Of the settings it was started with; a running station keeps no
    // more of them than it needs.
    const std::string& Name() const { return m_target.Station(); }
    const Fingerprint& SettingsFingerprint() const { return m_fingerprint; }

private:
    void Stop();
    // StationEvents
    void OnSample(const Sample& sample) override;
    void OnProbeLost() override;
    void OnTick() override;
    void Report(StatusChange change);
    // Unasked answers, told once with their end; silence is checked on
    // every tick.
    bool TakeAnswer(const Sample& sample);
    void Log(int level, const std::string& text) const;
    std::string ProbeKey() const;

    bool HasBarometer() const { return m_target.HasBarometer(); }

    // The name and whether there is a barometer are the window's, which
    // puts them into every sample.
    Fingerprint m_fingerprint;
    const StationContext& m_context;
    std::unique_ptr<Sink> m_rinex;
    AnswerLog m_answers;
    TargetWindow m_target;  // outlives the probe connection
    QZWeatherHMP* m_pDriver = nullptr;
    CDriver* m_pProbe = nullptr;
    QZConnection m_descriptor;
    StatusBoard::Place m_statusPlace;
};

}  // namespace qzhost
