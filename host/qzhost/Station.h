// One running station: its driver from the module's factory, its target
// window and its probe connection. It stops and ends all of them when it
// ends.
#pragma once

#include <memory>
#include <string>

#include "qzhost/StationStore.h"
#include "qzhost/TargetWindow.h"
#include "sinks/Sink.h"
#include "status/StationStatus.h"
#include "host_sdk/QZDecoder.h"
#include "kernel/Object.h"

class CDriver;

namespace qzhost {

class ProbeWatch;
struct AnswerLog;

struct StationContext {
    QZDecoderFactory* factory = nullptr;
    GpsClock* clock = nullptr;
    LogFn log;
    Sink* sinks = nullptr;  // shared by every station
    std::string rinexFolder;  // empty: no RINEX files
    int rinexVersion = 3;
    StatusBoard* status = nullptr;  // none: nothing is reported
};

class Station {
public:
    Station(StationConfig config, const StationContext& context);
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    ~Station();

    // Creates the driver and opens the probe; false with the reason.
    bool Start(std::string& error);
    const StationConfig& Config() const { return m_config; }

private:
    void Stop();
    void Deliver(const Sample& sample);
    void RestartDriver();
    void Report(const std::function<void(StationStatus&)>& change);
    // Silence and unasked answers, told once each with their ends.
    void CheckSilence();
    bool TakeAnswer(const Sample& sample);
    void Log(int level, const std::string& text) const;

    StationConfig m_config;
    StationContext m_context;
    std::unique_ptr<Sink> m_rinex;
    std::unique_ptr<TargetWindow> m_target;
    std::unique_ptr<ProbeWatch> m_watch;  // outlives the probe connection
    std::unique_ptr<AnswerLog> m_answers;
    QZWeatherHMP* m_pDriver = nullptr;
    CDriver* m_pProbe = nullptr;
    QZConnection m_descriptor;
};

}  // namespace qzhost
