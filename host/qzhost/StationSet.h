// The stations that run, kept in step with the settings store: Apply takes
// what was read of the store, starts new stations, stops removed ones and
// restarts changed ones, leaving the unchanged running. A store that cannot
// be read changes nothing.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qzhost/Station.h"

namespace qzhost {

class StationSet {
public:
    // only: names to run; empty runs every station kept.
    StationSet(StationContext context, std::vector<std::string> only);
    StationSet(const StationSet&) = delete;
    StationSet& operator=(const StationSet&) = delete;
    ~StationSet() { StopAll(); }

    // Reads the store here and applies it.
    void Reconcile();
    // What was read of the store. Stations that failed to start are tried
    // anew.
    void Apply(const std::vector<StationConfig>& kept);
    // The store could not be read: every station goes on; told once until
    // the store is read again.
    void ReadFailed(const std::string& why);
    // Tries again the stations that failed, if nothing else changed.
    void RetryFailed();
    void StopAll();

    size_t Running() const { return m_running.size(); }
    // Stations to run in the latest reading of the store.
    size_t Kept() const { return m_kept; }
    // The latest reading of the store failed.
    bool Unreadable() const { return m_unreadable; }
    bool HasFailed() const { return !m_failed.empty(); }

private:
    void StartStation(const StationConfig& config);
    void Refuse(const StationConfig& config, const std::string& why);
    void Log(int level, const std::string& text) const;

    StationContext m_context;
    // Names folded to one case, as the store matches them.
    std::set<std::string> m_only;
    bool m_unreadable = false;
    size_t m_kept = 0;
    // Sorted by the names the stations hold: a pointer a station, where a
    // tree would add a node to each.
    using RunningList = std::vector<std::unique_ptr<Station>>;
    // The first station not before name; the one of that name, or end.
    RunningList::iterator RunningFrom(const std::string& name);
    RunningList::iterator FindRunning(const std::string& name);
    RunningList m_running;
    // Failed stations by name, with the settings they failed with.
    std::map<std::string, Fingerprint> m_failed;
    // Of those, the ones refused for a device another station has.
    std::set<std::string> m_sharing;
};

}  // namespace qzhost
