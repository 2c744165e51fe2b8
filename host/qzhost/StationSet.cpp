/*
 * Keeps a list of running stations in step with the configurations read from the settings store.
 * Reconcile reads the store and hands the result to Apply, or the reason to ReadFailed, which
 * touches no station. Apply drops what is no longer wanted, works out device conflicts, then
 * passes new, changed and failed stations to StartStation; a started one ends in m_running, one
 * that cannot start goes through Refuse into m_failed. RetryFailed takes failed ones through
 * StartStation again between readings. No lock guards the members, so calls must not overlap.
 */
#include "qzhost/StationSet.h"

#include <algorithm>

#include "kernel/Registry.h"

namespace qzhost {

StationSet::StationSet(StationContext context, std::vector<std::string> only) : m_context(std::move(context))
{
    // Apply looks up FoldCase(config.name) here, so "North" and "NORTH" become the one entry
    // "north".
    for (const std::string& name : only)
        m_only.insert(FoldCase(name));
}

StationSet::RunningList::iterator StationSet::RunningFrom(const std::string& name)
{
    // The binary search needs m_running sorted by Name() and free of null pointers, since it
    // dereferences what it compares.
    return std::lower_bound(m_running.begin(), m_running.end(), name,
                            [](const std::unique_ptr<Station>& a, const std::string& b) { return a->Name() < b; });
}

StationSet::RunningList::iterator StationSet::FindRunning(const std::string& name)
{
    auto it = RunningFrom(name);
    // With A and C running, a search for B lands on C, so the name is compared before the hit
    // counts.
    return it != m_running.end() && (*it)->Name() == name ? it : m_running.end();
}

void StationSet::Log(int level, const std::string& text) const
{
    if (m_context.log)
        m_context.log(level, text);
}

void StationSet::Reconcile()
{
    std::vector<StationConfig> kept;
    std::string error;
    if (ReadStations(kept, error))
        Apply(kept);
    else
        ReadFailed(error);
}

void StationSet::ReadFailed(const std::string& why)
{
    if (m_unreadable)
        return;
    m_unreadable = true;
    Log(LOG_ERROR, "settings store " + Registry::GetDatabasePath() + " cannot be read, every station goes on as it was: " +
                       why);
}

void StationSet::Apply(const std::vector<StationConfig>& kept)
{
    if (m_unreadable) {
        m_unreadable = false;
        Log(LOG_INFO, "settings store " + Registry::GetDatabasePath() + " can be read again");
    }
    std::vector<const StationConfig*> wanted;
    std::set<std::string> wantedNames, found;
    for (const StationConfig& config : kept) {
        if (!m_only.empty()) {
            const std::string folded = FoldCase(config.name);
            if (!m_only.count(folded))
                continue;
            // found holds folded names as m_only does, while wantedNames holds the stored spelling
            // that the stations carry.
            found.insert(folded);
        }
        wanted.push_back(&config);
        wantedNames.insert(config.name);
    }
    m_kept = wanted.size();
    for (const std::string& name : m_only)
        if (!found.count(name))
            Log(LOG_WARNING, "station \"" + name + "\" is not kept in the settings store");

    // In one pass, so that removing many stations moves the rest once.
    auto keptEnd = std::remove_if(m_running.begin(), m_running.end(), [&](std::unique_ptr<Station>& station) {
        const std::string& name = station->Name();
        if (wantedNames.count(name))
            return false;
        Log(LOG_INFO, "station \"" + name + "\" removed; stopping it");
        if (m_context.status)
            m_context.status->Remove(name);
        station.reset();
        return true;
    });
    // The tail left by remove_if holds null pointers; it must go before FindRunning searches the
    // list below.
    m_running.erase(keptEnd, m_running.end());
    // A failed station that is no longer wanted is forgotten, or RetryFailed would go on trying
    // it.
    for (auto it = m_failed.begin(); it != m_failed.end();) {
        if (wantedNames.count(it->first)) {
            ++it;
            continue;
        }
        if (m_context.status)
            m_context.status->Remove(it->first);
        it = m_failed.erase(it);
    }

    // A device given to two stations would split its answers between them:
    // the later one is not started.
    std::map<std::string, SharedDevice> refused;
    m_sharing.clear();
    for (const SharedDevice& shared : FindSharedDevices(wanted)) {
        // emplace keeps the first entry, so a station whose two devices are both taken is refused
        // over its probe, which FindSharedDevices lists first.
        refused.emplace(shared.station, shared);
        m_sharing.insert(shared.station);
    }

    for (const StationConfig* config : wanted) {
        const std::string& name = config->name;
        auto running = FindRunning(name);
        if (running != m_running.end()) {
            if ((*running)->SettingsFingerprint() == config->fingerprint)
                continue;
            Log(LOG_INFO, "station \"" + name + "\" changed; restarting it");
            // Destroyed before StartStation makes the successor, so the two do not exist side by
            // side; running is invalid from here.
            m_running.erase(running);
        }
        if (auto shared = refused.find(name); shared != refused.end()) {
            Refuse(*config, "the device \"" + shared->second.device + "\" is station \"" + shared->second.holder +
                                "\"'s already; give each station a device of its own");
            continue;
        }
        StartStation(*config);
    }
    m_running.shrink_to_fit();
    // The stations' settings are read: what the store's connection cached of
    // them, some hundred bytes a station, is given back.
    Registry::ReleaseThreadMemory();
    // Stations that failed to start may run after a retry.
    if (m_context.sinks)
        m_context.sinks->ExpectBurst(std::max(m_kept, m_running.size()));
}

void StationSet::Refuse(const StationConfig& config, const std::string& why)
{
    // Told once for the same settings, as a failed start is.
    auto failed = m_failed.find(config.name);
    if (failed == m_failed.end() || failed->second != config.fingerprint)
        Log(LOG_ERROR, "station \"" + config.name + "\" cannot start: " + why);
    // A new reason for unchanged settings still reaches the status below, though the log keeps
    // quiet.
    m_failed[config.name] = config.fingerprint;
    if (m_context.status)
        m_context.status->Update(config.name, [&why](StationStatus& status) {
            status.state = StationState::FAILED;
            status.problem = why;
        });
}

void StationSet::RetryFailed()
{
    // A copy, because StartStation erases from m_failed or writes to it during the loop.
    const std::map<std::string, Fingerprint> failed = m_failed;
    for (const auto& [name, fingerprint] : failed) {
        if (m_sharing.count(name))
            continue;  // waits for the settings to change
        StationConfig config;
        std::string error;
        if (ReadStation(name, config, error))
            StartStation(config);
    }
}

void StationSet::StartStation(const StationConfig& config)
{
    const std::string name = config.name;
    if (!config.intervalProblem.empty())
        Log(LOG_WARNING, "station \"" + name + "\": " + config.intervalProblem);
    if (!config.positionProblem.empty())
        Log(LOG_WARNING, "station \"" + name + "\": " + config.positionProblem);
    auto station = std::make_unique<Station>(m_context, config);
    std::string error;
    // What the driver and its connections read of the store at the start is
    // one snapshot, not a lock taken and given back for every value.
    bool started = false;
    {
        // The block ends the snapshot once Start returns, before the outcome is logged and filed.
        Registry::Transaction snapshot(Registry::Transaction::READ);
        started = station->Start(config, error);
    }
    if (!started) {
        Refuse(config, error);
        return;
    }
    // erase gives 1 for a station that had failed; with its record gone, a later failure is logged
    // again.
    if (m_failed.erase(name))
        Log(LOG_INFO, "station \"" + name + "\" started after all");
    else
        Log(LOG_INFO, "station \"" + name + "\" started");
    // Looked up after the start, so the place is current; inserting there keeps the order, as B
    // between A and C.
    auto at = RunningFrom(name);
    if (at != m_running.end() && (*at)->Name() == name)
        *at = std::move(station);
    else
        m_running.insert(at, std::move(station));
}

void StationSet::StopAll()
{
    m_running.clear();
    m_failed.clear();
}

}  // namespace qzhost
