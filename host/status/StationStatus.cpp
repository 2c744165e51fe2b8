#include "status/StationStatus.h"

#include <algorithm>
#include <cmath>

namespace qzhost {

const char* StateName(StationState state)
{
    switch (state) {
    case StationState::STARTING:
        return "starting";
    case StationState::RUNNING:
        return "running";
    case StationState::NOT_ANSWERING:
        return "not answering";
    case StationState::LOST:
        return "lost";
    case StationState::FAILED:
        return "failed";
    }
    return "unknown";
}

const char* StateName(BarometerState state)
{
    switch (state) {
    case BarometerState::NONE:
        return "none";
    case BarometerState::RUNNING:
        return "running";
    case BarometerState::NOT_ANSWERING:
        return "not answering";
    case BarometerState::FAILED:
        return "failed";
    }
    return "unknown";
}

void StatusBoard::Update(const std::string& name, const std::function<void(StationStatus&)>& change)
{
    StationStatus copy;
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        StationStatus& status = m_stations[name];
        status.name = name;
        change(status);
        if (m_listeners.empty())
            return;
        copy = status;
        listeners = m_listeners;
    }
    for (const Listener& listener : listeners)
        listener(copy);
}

void StatusBoard::Remove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stations.erase(name);
}

void StatusBoard::Listen(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

std::vector<StationStatus> StatusBoard::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<StationStatus> out;
    out.reserve(m_stations.size());
    for (const auto& [name, status] : m_stations)
        out.push_back(status);
    return out;
}

std::optional<StationStatus> StatusBoard::Find(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_stations.find(name);
    if (it == m_stations.end())
        return std::nullopt;
    return it->second;
}

void StatusBoard::SetOutbox(const OutboxStatus& outbox)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outbox = outbox;
}

std::optional<OutboxStatus> StatusBoard::Outbox() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outbox;
}

double OldestAge(const OutboxStatus& outbox, double nowUtc)
{
    if (outbox.depth == 0 || outbox.oldestUtc <= 0.0)
        return 0.0;
    return std::max(0.0, std::floor(nowUtc - outbox.oldestUtc));
}

}  // namespace qzhost
