// Inside the windowing library: a thread's window timers. Timers due in the
// same millisecond share one group, a list in firing order, and the groups
// are kept sorted by due time; the host places the ticks of all its
// stations in a few milliseconds after the second, so a tick moves one
// index from the front of one list to the end of another, and the lists
// are read in order instead of a heap being sifted through at random.
// Slots and lists keep their storage, so a steady flow of ticks allocates
// nothing. Timers due together fire in the order they were armed or last
// fired. The (window, id) index is touched only when a timer is set or
// killed: chains through the slots from buckets by window, so that it costs
// a few bytes per timer and a window's timers share one chain.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "windowing/Types.h"

namespace qzwin::detail {

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    std::uint32_t chain = 0;  // the next slot in its bucket of the index
    std::uint64_t order = 0;  // when it was armed or last fired; its due time is its group's
    std::uint32_t group = 0;  // the list it waits in, and where
    std::uint32_t at = 0;
};

class TimerHeap {
public:
    bool empty() const { return m_soonest.empty(); }
    std::size_t size() const { return m_count; }
    bool contains(HWND hwnd, UINT_PTR id) const
    {
        if (m_buckets.empty())
            return false;
        for (std::uint32_t slot = m_buckets[BucketOf(hwnd)]; slot != kNone; slot = SlotAt(slot).chain)
            if (SlotAt(slot).hwnd == hwnd && SlotAt(slot).id == id)
                return true;
        return false;
    }
    // The timer due first; only while not empty.
    const Timer& top() const
    {
        const Group& group = m_groups[m_soonest.back()];
        return SlotAt(group.slots[group.head]);
    }
    // When top() is due.
    std::uint64_t topDue() const { return m_groups[m_soonest.back()].due; }
    // The function top() calls when it fires, or null for its window.
    TIMERPROC topProc() const
    {
        if (m_procs.empty())
            return nullptr;
        const Group& group = m_groups[m_soonest.back()];
        const auto it = m_procs.find(group.slots[group.head]);
        return it == m_procs.end() ? nullptr : it->second;
    }

    // The timer that fires `k` timers after the first, when it is due at
    // the same millisecond; null when there is none.
    const Timer* ahead(std::size_t k) const
    {
        if (m_soonest.empty())
            return nullptr;
        const Group& group = m_groups[m_soonest.back()];
        const std::size_t at = group.head + k;
        return at < group.slots.size() && group.slots[at] != kNone ? &SlotAt(group.slots[at]) : nullptr;
    }

    // Arms a timer due at `due` that calls proc, or its window when null;
    // one of the same window and id goes first.
    void set(const Timer& timer, TIMERPROC proc, std::uint64_t due)
    {
        kill(timer.hwnd, timer.id);
        std::uint32_t slot;
        if (m_free.empty()) {
            slot = static_cast<std::uint32_t>(m_slotCount++);
            if (slot % kSlotBlockSize == 0)
                m_slotBlocks.push_back(std::make_unique<Timer[]>(kSlotBlockSize));
        } else {
            slot = m_free.back();
            m_free.pop_back();
        }
        SlotAt(slot) = timer;
        if (proc)
            m_procs[slot] = proc;
        if (++m_count > kPerBucket * m_buckets.size())
            Rebucket(std::max<std::size_t>(kFirstBuckets, m_buckets.size() * 2));
        Link(slot);
        Append(slot, due, m_nextOrder++);
    }

    bool kill(HWND hwnd, UINT_PTR id)
    {
        return Unlink(hwnd, [id](const Timer& timer) { return timer.id == id; }) != 0;
    }

    // A window's timers share a chain: only it is visited.
    void killAll(HWND hwnd)
    {
        Unlink(hwnd, [](const Timer&) { return true; });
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

    // Every timer moves to the due time that dueOf(timer, due) gives; timers
    // due together keep their order.
    template <class DueOf> void rearmAll(DueOf&& dueOf)
    {
        using SlotDue = std::pair<std::uint32_t, std::uint64_t>;
        std::vector<SlotDue> live;
        live.reserve(m_count);
        for (std::uint32_t head : m_buckets)
            for (std::uint32_t slot = head; slot != kNone; slot = SlotAt(slot).chain)
                live.emplace_back(slot, m_groups[SlotAt(slot).group].due);
        std::sort(live.begin(), live.end(), [this](const SlotDue& x, const SlotDue& y) {
            return SlotAt(x.first).order < SlotAt(y.first).order;
        });
        for (std::uint32_t groupAt : m_soonest)
            Recycle(groupAt);
        m_soonest.clear();
        m_lastGroup = kNone;
        for (const auto& [slot, due] : live)
            Append(slot, dueOf(static_cast<const Timer&>(SlotAt(slot)), due), SlotAt(slot).order);
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kFirstBuckets = 16;
    // Chains are walked only when a timer is set or killed, never by a
    // tick, so they may be a little longer for half the buckets' room.
    static constexpr std::size_t kPerBucket = 2;
    static constexpr std::size_t kSlotBlockBits = 6;
    static constexpr std::size_t kSlotBlockSize = std::size_t{ 1 } << kSlotBlockBits;

    Timer& SlotAt(std::uint32_t slot) { return m_slotBlocks[slot >> kSlotBlockBits][slot & (kSlotBlockSize - 1)]; }
    const Timer& SlotAt(std::uint32_t slot) const
    {
        return m_slotBlocks[slot >> kSlotBlockBits][slot & (kSlotBlockSize - 1)];
    }

    // Handles differ in their low bits, which name the window's slot.
    std::size_t BucketOf(HWND hwnd) const
    {
        return reinterpret_cast<std::uintptr_t>(hwnd) & (m_buckets.size() - 1);
    }

    void Link(std::uint32_t slot)
    {
        std::uint32_t& head = m_buckets[BucketOf(SlotAt(slot).hwnd)];
        SlotAt(slot).chain = head;
        head = slot;
    }

    // Removes the window's timers that match; how many went.
    template <class Match> std::size_t Unlink(HWND hwnd, Match&& match)
    {
        if (m_buckets.empty())
            return 0;
        std::size_t gone = 0;
        std::uint32_t* link = &m_buckets[BucketOf(hwnd)];
        while (*link != kNone) {
            const std::uint32_t slot = *link;
            if (SlotAt(slot).hwnd == hwnd && match(static_cast<const Timer&>(SlotAt(slot)))) {
                *link = SlotAt(slot).chain;
                Remove(slot);
                --m_count;
                ++gone;
            } else {
                link = &SlotAt(slot).chain;
            }
        }
        return gone;
    }

    // At most kPerBucket timers per bucket on average; the chains are made
    // anew.
    void Rebucket(std::size_t buckets)
    {
        std::vector<std::uint32_t> old(buckets, kNone);
        old.swap(m_buckets);
        for (std::uint32_t head : old)
            for (std::uint32_t slot = head, next; slot != kNone; slot = next) {
                next = SlotAt(slot).chain;
                Link(slot);
            }
    }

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
        Timer& timer = SlotAt(slot);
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
        const Timer& timer = SlotAt(slot);
        m_groups[timer.group].slots[timer.at] = kNone;
        Left(timer.group);
        if (!m_procs.empty())
            m_procs.erase(slot);
        m_free.push_back(slot);
    }

    // Slots come in blocks that never move, so that many timers keep no
    // spare room beyond their last block.
    std::vector<std::unique_ptr<Timer[]>> m_slotBlocks;
    std::size_t m_slotCount = 0;
    std::vector<std::uint32_t> m_free;
    std::vector<Group> m_groups;
    std::vector<std::uint32_t> m_freeGroups;
    std::vector<std::uint32_t> m_soonest;  // groups in use, the soonest last
    std::uint32_t m_lastGroup = kNone;
    std::vector<std::uint32_t> m_buckets;  // a power of two of them, or none
    // By slot, the few timers that call a function: the rest keep no room
    // for one.
    std::unordered_map<std::uint32_t, TIMERPROC> m_procs;
    std::size_t m_count = 0;
    std::uint64_t m_nextOrder = 0;
};

}  // namespace qzwin::detail
