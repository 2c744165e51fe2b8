// The stations that run, kept in step with the settings store: Reconcile
// starts new ones, stops removed ones and restarts changed ones, leaving
// the unchanged running.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/qzhost/Station.h"

namespace qzhost {

class StationSet {
public:
    // only: names to run; empty runs every station kept.
    StationSet(StationContext context, std::vector<std::string> only);
    StationSet(const StationSet&) = delete;
    StationSet& operator=(const StationSet&) = delete;
    ~StationSet() { StopAll(); }

    // Reads the store again. Stations that failed to start are tried anew.
    void Reconcile();
    // Tries again the stations that failed, if nothing else changed.
    void RetryFailed();
    void StopAll();

    size_t Running() const { return m_running.size(); }
    bool HasFailed() const { return !m_failed.empty(); }

private:
    void StartStation(StationConfig config);
    void Log(int level, const std::string& text) const;

    StationContext m_context;
    std::set<std::string> m_only;
    std::map<std::string, std::unique_ptr<Station>> m_running;
    // Failed stations by name, with the settings they failed with.
    std::map<std::string, std::string> m_failed;
};

}  // namespace qzhost
