// Inside the windowing library: a thread's window timers. A binary heap over
// slots that keep their storage, so that a tick moves a few entries and
// allocates nothing; timers due together fire in the order they were armed
// or last fired. The (window, id) index is touched only when a timer is set
// or killed.
#pragma once

#include <cstdint>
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
    std::size_t heapAt = 0;
};

class TimerHeap {
public:
    bool empty() const { return m_heap.empty(); }
    std::size_t size() const { return m_heap.size(); }
    bool contains(HWND hwnd, UINT_PTR id) const { return m_index.count({ hwnd, id }) != 0; }
    // The timer due first; only while not empty.
    const Timer& top() const { return m_slots[m_heap.front().slot]; }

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
        m_heap.push_back({ 0, 0, slot });
        Place(m_heap.size() - 1, due);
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
    void rearmTop(std::uint64_t due) { Place(0, due); }

    // Every timer moves to the due time that dueOf(timer) gives; timers due
    // together keep their order.
    template <class DueOf> void rearmAll(DueOf&& dueOf)
    {
        std::vector<Entry> entries;
        entries.swap(m_heap);
        for (Entry entry : entries) {
            entry.due = dueOf(static_cast<const Timer&>(m_slots[entry.slot]));
            m_slots[entry.slot].due = entry.due;
            m_heap.push_back(entry);
            Sift(entry, m_heap.size() - 1);
        }
    }

private:
    // The heap keeps the keys it orders by beside the slot, so that a sift
    // reads one array instead of a timer per step.
    struct Entry {
        std::uint64_t due;
        std::uint64_t order;
        std::uint32_t slot;
    };

    static bool Before(const Entry& x, const Entry& y)
    {
        return x.due != y.due ? x.due < y.due : x.order < y.order;
    }

    void Put(std::size_t at, const Entry& entry)
    {
        m_heap[at] = entry;
        m_slots[entry.slot].heapAt = at;
    }

    // Gives the timer at heap position `at` its new due time, after every
    // timer already due then.
    void Place(std::size_t at, std::uint64_t due)
    {
        Entry entry{ due, m_nextOrder++, m_heap[at].slot };
        m_slots[entry.slot].due = due;
        Sift(entry, at);
    }

    // Moves the entry meant for heap position `at` up or down to where it
    // belongs.
    void Sift(const Entry& entry, std::size_t at)
    {
        while (at > 0 && Before(entry, m_heap[(at - 1) / 2])) {
            Put(at, m_heap[(at - 1) / 2]);
            at = (at - 1) / 2;
        }
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= m_heap.size())
                break;
            if (child + 1 < m_heap.size() && Before(m_heap[child + 1], m_heap[child]))
                ++child;
            if (!Before(m_heap[child], entry))
                break;
            Put(at, m_heap[child]);
            at = child;
        }
        Put(at, entry);
    }

    void Remove(std::uint32_t slot)
    {
        const std::size_t at = m_slots[slot].heapAt;
        const Entry last = m_heap.back();
        m_heap.pop_back();
        m_free.push_back(slot);
        // The last timer takes the hole, keeping its due time and order.
        if (last.slot != slot)
            Sift(last, at);
    }

    std::vector<Timer> m_slots;
    std::vector<std::uint32_t> m_free;
    std::vector<Entry> m_heap;
    std::map<std::pair<HWND, UINT_PTR>, std::uint32_t> m_index;
    std::uint64_t m_nextOrder = 0;
};

}  // namespace qzwin::detail
