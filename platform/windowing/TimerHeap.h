// Inside the windowing library: a thread's window timers. Timers due in the
// same millisecond share one group, a list in firing order, and the groups
// are kept sorted by due time; the host places the ticks of all its
// stations in a few milliseconds after the second, so a tick moves one
// index from the front of one list to the end of another, and the lists
// are read in order instead of a heap being sifted through at random.
// Slots and lists keep their storage, so a steady flow of ticks allocates
// nothing. Timers due together fire in the order they were armed or last
// fired. The (window, id) index is touched only when a timer is set or
// killed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "windowing/Types.h"

namespace qzwin::detail {

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    std::uint64_t due = 0;
    std::uint64_t order = 0;  // when it was armed or last fired
    std::uint32_t group = 0;  // the list it waits in, and where
    std::uint32_t at = 0;
};

class TimerHeap {
public:
    bool empty() const { return m_soonest.empty(); }
    std::size_t size() const { return m_index.size(); }
    bool contains(HWND hwnd, UINT_PTR id) const { return m_index.count({ hwnd, id }) != 0; }
    // The timer due first; only while not empty.
    const Timer& top() const
    {
        const Group& group = m_groups[m_soonest.back()];
        return m_slots[group.slots[group.head]];
    }

    // The timer that fires `k` timers after the first, when it is due at
    // the same millisecond; null when there is none.
    const Timer* ahead(std::size_t k) const
    {
        if (m_soonest.empty())
            return nullptr;
        const Group& group = m_groups[m_soonest.back()];
        const std::size_t at = group.head + k;
        return at < group.slots.size() && group.slots[at] != kNone ? &m_slots[group.slots[at]] : nullptr;
    }

    // Arms a timer due at `due`; one of the same window and id goes first.
    void set(const Timer& timer, std::uint64_t due)
    {
        kill(timer.hwnd, timer.id);
        std::uint32_t slot;
        if (m_free.empty()) {
            slot = static_cast<std::uint32_t>(m_slots.size());
            m_slots.emplace_back();
        } else {
            slot = m_free.back();
            m_free.pop_back();
        }
        m_slots[slot] = timer;
        m_index.emplace(std::make_pair(timer.hwnd, timer.id), slot);
        Append(slot, due, m_nextOrder++);
    }

    bool kill(HWND hwnd, UINT_PTR id)
    {
        auto it = m_index.find({ hwnd, id });
        if (it == m_index.end())
            return false;
        Remove(it->second);
        m_index.erase(it);
        return true;
    }

    // A window's timers lie together in the index, which is ordered by
    // window first: only they are visited.
    void killAll(HWND hwnd)
    {
        auto it = m_index.lower_bound({ hwnd, 0 });
        while (it != m_index.end() && it->first.first == hwnd) {
            Remove(it->second);
            it = m_index.erase(it);
        }
    }

    // The first timer moves on to `due`.
    void rearmTop(std::uint64_t due)
    {
        const std::uint32_t groupAt = m_soonest.back();
        Group& group = m_groups[groupAt];
        const std::uint32_t slot = group.slots[group.head];
        group.slots[group.head] = kNone;
        Left(groupAt);
        Append(slot, due, m_nextOrder++);
    }

    // Every timer moves to the due time that dueOf(timer) gives; timers due
    // together keep their order.
    template <class DueOf> void rearmAll(DueOf&& dueOf)
    {
        std::vector<std::uint32_t> live;
        live.reserve(m_index.size());
        for (const auto& entry : m_index)
            live.push_back(entry.second);
        std::sort(live.begin(), live.end(),
                  [this](std::uint32_t x, std::uint32_t y) { return m_slots[x].order < m_slots[y].order; });
        for (std::uint32_t groupAt : m_soonest)
            Recycle(groupAt);
        m_soonest.clear();
        m_lastGroup = kNone;
        for (std::uint32_t slot : live)
            Append(slot, dueOf(static_cast<const Timer&>(m_slots[slot])), m_slots[slot].order);
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // The timers due at one millisecond; slots[head] is the next to fire,
    // killed timers leave kNone behind.
    struct Group {
        std::uint64_t due = 0;
        std::vector<std::uint32_t> slots;
        std::size_t head = 0;
        std::size_t live = 0;
    };

    // Appends the timer to the group of its due time, made when there is none.
    void Append(std::uint32_t slot, std::uint64_t due, std::uint64_t order)
    {
        const std::uint32_t groupAt = GroupFor(due);
        Group& group = m_groups[groupAt];
        Timer& timer = m_slots[slot];
        timer.due = due;
        timer.order = order;
        timer.group = groupAt;
        timer.at = static_cast<std::uint32_t>(group.slots.size());
        group.slots.push_back(slot);
        ++group.live;
    }

    std::uint32_t GroupFor(std::uint64_t due)
    {
        // Ticks come in runs that go to the same group.
        if (m_lastGroup != kNone && m_groups[m_lastGroup].due == due)
            return m_lastGroup;
        // m_soonest runs from the latest due time to the soonest.
        auto it = std::lower_bound(m_soonest.begin(), m_soonest.end(), due,
                                   [this](std::uint32_t g, std::uint64_t d) { return m_groups[g].due > d; });
        if (it == m_soonest.end() || m_groups[*it].due != due) {
            std::uint32_t groupAt;
            if (m_freeGroups.empty()) {
                groupAt = static_cast<std::uint32_t>(m_groups.size());
                m_groups.emplace_back();
            } else {
                groupAt = m_freeGroups.back();
                m_freeGroups.pop_back();
            }
            m_groups[groupAt].due = due;
            it = m_soonest.insert(it, groupAt);
        }
        m_lastGroup = *it;
        return *it;
    }

    // A timer of the group left it: the head moves past what is gone, and
    // a group left empty is given back.
    void Left(std::uint32_t groupAt)
    {
        Group& group = m_groups[groupAt];
        if (--group.live == 0) {
            auto it = std::lower_bound(m_soonest.begin(), m_soonest.end(), group.due,
                                       [this](std::uint32_t g, std::uint64_t d) { return m_groups[g].due > d; });
            m_soonest.erase(it);
            Recycle(groupAt);
            return;
        }
        while (group.slots[group.head] == kNone)
            ++group.head;
    }

    void Recycle(std::uint32_t groupAt)
    {
        Group& group = m_groups[groupAt];
        group.slots.clear();
        group.head = 0;
        group.live = 0;
        m_freeGroups.push_back(groupAt);
        if (m_lastGroup == groupAt)
            m_lastGroup = kNone;
    }

    void Remove(std::uint32_t slot)
    {
        const Timer& timer = m_slots[slot];
        m_groups[timer.group].slots[timer.at] = kNone;
        Left(timer.group);
        m_free.push_back(slot);
    }

    std::vector<Timer> m_slots;
    std::vector<std::uint32_t> m_free;
    std::vector<Group> m_groups;
    std::vector<std::uint32_t> m_freeGroups;
    std::vector<std::uint32_t> m_soonest;  // groups in use, the soonest last
    std::uint32_t m_lastGroup = kNone;
    std::map<std::pair<HWND, UINT_PTR>, std::uint32_t> m_index;
    std::uint64_t m_nextOrder = 0;
};

}  // namespace qzwin::detail
