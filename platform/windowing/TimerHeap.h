// Inside the windowing library: a thread's window timers. A binary heap over
// slots that keep their storage, so that a tick moves a few indices and
// allocates nothing; the (window, id) index is touched only when a timer is
// set or killed.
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
    std::uint64_t order = 0;  // timers due together fire in the order they were (re)armed
    std::size_t heapAt = 0;
};

class TimerHeap {
public:
    bool empty() const { return m_heap.empty(); }
    std::size_t size() const { return m_heap.size(); }
    bool contains(HWND hwnd, UINT_PTR id) const { return m_index.count({ hwnd, id }) != 0; }
    // The timer due first; only while not empty.
    const Timer& top() const { return m_slots[m_heap.front()]; }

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
        m_heap.push_back(slot);
        Place(slot, m_heap.size() - 1, due);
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
    void rearmTop(std::uint64_t due) { Place(m_heap.front(), 0, due); }

private:
    bool Before(std::uint32_t a, std::uint32_t b) const
    {
        const Timer& x = m_slots[a];
        const Timer& y = m_slots[b];
        return x.due != y.due ? x.due < y.due : x.order < y.order;
    }

    void Put(std::size_t at, std::uint32_t slot)
    {
        m_heap[at] = slot;
        m_slots[slot].heapAt = at;
    }

    // Gives the slot at heap position `at` its new due time, after every
    // timer already due then.
    void Place(std::uint32_t slot, std::size_t at, std::uint64_t due)
    {
        m_slots[slot].due = due;
        m_slots[slot].order = m_nextOrder++;
        Sift(slot, at);
    }

    // Moves the slot at heap position `at` up or down to where it belongs.
    void Sift(std::uint32_t slot, std::size_t at)
    {
        while (at > 0 && Before(slot, m_heap[(at - 1) / 2])) {
            Put(at, m_heap[(at - 1) / 2]);
            at = (at - 1) / 2;
        }
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= m_heap.size())
                break;
            if (child + 1 < m_heap.size() && Before(m_heap[child + 1], m_heap[child]))
                ++child;
            if (!Before(m_heap[child], slot))
                break;
            Put(at, m_heap[child]);
            at = child;
        }
        Put(at, slot);
    }

    void Remove(std::uint32_t slot)
    {
        const std::size_t at = m_slots[slot].heapAt;
        const std::uint32_t last = m_heap.back();
        m_heap.pop_back();
        m_free.push_back(slot);
        // The last timer takes the hole, keeping its due time and order.
        if (last != slot)
            Sift(last, at);
    }

    std::vector<Timer> m_slots;
    std::vector<std::uint32_t> m_free;
    std::vector<std::uint32_t> m_heap;
    std::map<std::pair<HWND, UINT_PTR>, std::uint32_t> m_index;
    std::uint64_t m_nextOrder = 0;
};

}  // namespace qzwin::detail
