/*
 * Keeps the stations in one ordered set behind one mutex. Writers pass a function that edits a
 * record in place under the lock; listeners then get a copy of the result with the lock released.
 * Readers get copies too, so nothing they hold changes under them. Samples lost by removed
 * stations move into a separate sum, which keeps the total from falling.
 */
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

void StatusBoard::Update(const std::string& name, StatusChange change) { Change(name, change, nullptr); }

void StatusBoard::Update(const std::string& name, StatusChange change, Place& place) { Change(name, change, &place); }

// Finds or creates the record, so a station's first update also puts it on the board.
void StatusBoard::Change(const std::string& name, StatusChange change, Place* place)
{
    // The listeners' copy, kept per writer thread so that its texts keep
    // their room from one change to the next.
    thread_local StationStatus copy;
    std::shared_ptr<const std::vector<Listener>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Inserting into a set leaves its iterators valid, but erasing ends the erased one. A
        // place can't tell which station went, so a differing removal count sends it back to find;
        // a new Place starts at the highest count and searches too.
        auto it = place && place->m_removals == m_removals ? place->m_at : m_stations.find(name);
        if (it == m_stations.end()) {
            StationStatus added;
            added.name = name;
            it = m_stations.insert(std::move(added)).first;
        }
        if (place) {
            place->m_at = it;
            place->m_removals = m_removals;
        }
        // Only the name orders the set; the change may not touch it.
        StationStatus& status = const_cast<StationStatus&>(*it);
        change(status);
        // Put back in case the change wrote to it: a different name would break the set's order
        // and later searches.
        status.name = name;
        if (!m_listeners || m_listeners->empty())
            return;
        copy = status;
        listeners = m_listeners;
    }
    // Run without the lock, so a listener may read the board itself without a deadlock.
    for (const Listener& listener : *listeners)
        listener(copy);
}

void StatusBoard::Remove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_stations.find(name);
    if (it == m_stations.end())
        return;
    // Must come before the erase, which ends the iterator.
    m_lostRemoved += it->lost;
    m_stations.erase(it);
    ++m_removals;
}

void StatusBoard::Listen(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adds to a copy of the list, as a writer may be walking the old one without the lock; its
    // shared pointer keeps that one alive.
    auto listeners = m_listeners ? std::make_shared<std::vector<Listener>>(*m_listeners)
                                 : std::make_shared<std::vector<Listener>>();
    listeners->push_back(std::move(listener));
    m_listeners = std::move(listeners);
}

std::uint64_t StatusBoard::LostTotal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint64_t total = m_lostRemoved;
    for (const StationStatus& status : m_stations)
        total += status.lost;
    return total;
}

std::vector<StationStatus> StatusBoard::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<StationStatus> out;
    out.reserve(m_stations.size());
    for (const StationStatus& status : m_stations)
        out.push_back(status);
    return out;
}

std::optional<StationStatus> StatusBoard::Find(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_stations.find(name);
    if (it == m_stations.end())
        return std::nullopt;
    return *it;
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
    // Without this test an unset time of 0 would give an age of decades. Otherwise a sample taken
    // at 100.0 is 7 seconds old at 107.9, and a clock set back gives 0.
    if (outbox.depth == 0 || outbox.oldestUtc <= 0.0)
        return 0.0;
    return std::max(0.0, std::floor(nowUtc - outbox.oldestUtc));
}

}  // namespace qzhost
