#include "host/qzhost/StationSet.h"

namespace qzhost {

StationSet::StationSet(StationContext context, std::vector<std::string> only)
    : m_context(std::move(context)), m_only(only.begin(), only.end())
{
}

void StationSet::Log(int level, const std::string& text) const
{
    if (m_context.log)
        m_context.log(level, text);
}

void StationSet::Reconcile()
{
    std::set<std::string> wanted;
    for (const std::string& name : ListStations())
        if (m_only.empty() || m_only.count(name))
            wanted.insert(name);
    for (const std::string& name : m_only)
        if (!wanted.count(name))
            Log(LOG_WARNING, "station \"" + name + "\" is not kept in the settings store");

    for (auto it = m_running.begin(); it != m_running.end();) {
        if (!wanted.count(it->first)) {
            Log(LOG_INFO, "station \"" + it->first + "\" removed; stopping it");
            if (m_context.status)
                m_context.status->Remove(it->first);
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_failed.begin(); it != m_failed.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        if (m_context.status)
            m_context.status->Remove(it->first);
        it = m_failed.erase(it);
    }

    for (const std::string& name : wanted) {
        StationConfig config;
        std::string error;
        if (!ReadStation(name, config, error)) {
            Log(LOG_ERROR, "station \"" + name + "\": " + error);
            continue;
        }
        auto running = m_running.find(name);
        if (running != m_running.end()) {
            if (running->second->Config().fingerprint == config.fingerprint)
                continue;
            Log(LOG_INFO, "station \"" + name + "\" changed; restarting it");
            m_running.erase(running);
        }
        StartStation(std::move(config));
    }
}

void StationSet::RetryFailed()
{
    const std::map<std::string, std::string> failed = m_failed;
    for (const auto& [name, fingerprint] : failed) {
        StationConfig config;
        std::string error;
        if (ReadStation(name, config, error))
            StartStation(std::move(config));
    }
}

void StationSet::StartStation(StationConfig config)
{
    const std::string name = config.name;
    if (!config.intervalProblem.empty())
        Log(LOG_WARNING, "station \"" + name + "\": " + config.intervalProblem);
    if (!config.positionProblem.empty())
        Log(LOG_WARNING, "station \"" + name + "\": " + config.positionProblem);
    const std::string fingerprint = config.fingerprint;
    auto station = std::make_unique<Station>(std::move(config), m_context);
    std::string error;
    if (!station->Start(error)) {
        // Report a failure once, not on every retry.
        auto failed = m_failed.find(name);
        if (failed == m_failed.end() || failed->second != fingerprint)
            Log(LOG_ERROR, "station \"" + name + "\" cannot start: " + error);
        m_failed[name] = fingerprint;
        if (m_context.status)
            m_context.status->Update(name, [&error](StationStatus& status) {
                status.state = StationState::FAILED;
                status.problem = error;
            });
        return;
    }
    if (m_failed.erase(name))
        Log(LOG_INFO, "station \"" + name + "\" started after all");
    else
        Log(LOG_INFO, "station \"" + name + "\" started");
    m_running[name] = std::move(station);
}

void StationSet::StopAll()
{
    m_running.clear();
    m_failed.clear();
}

}  // namespace qzhost
