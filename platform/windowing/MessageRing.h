// Inside the windowing library: a thread's message queue. A ring that grows
// when full and never gives memory back, so that a steady flow of messages
// allocates nothing (a deque allocates and frees a node every few messages).
// Each message may carry the tally of its poster, given back when it leaves.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "windowing/PostTally.h"
#include "windowing/Types.h"

namespace qzwin::detail {

class MessageRing {
public:
    MessageRing() = default;
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;
    // What was never taken leaves its tallies when its queue ends.
    ~MessageRing()
    {
        for (size_t i = 0; i < m_count; ++i)
            if (const std::shared_ptr<PostTally>& tally = m_tallies[Slot(i)])
                tally->Taken();
    }

    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }
    const MSG& at(size_t i) const { return m_slots[Slot(i)]; }
    const MSG& front() const { return at(0); }
    // The count as last changed, readable without the queue's lock: a
    // thread that finds its queue empty this way need not take the lock.
    size_t Published() const { return m_published.load(std::memory_order_acquire); }

    // Moves up to `most` messages from the front to the back of `to`.
    void MoveFrontTo(MessageRing& to, size_t most)
    {
        for (; m_count > 0 && most > 0; --most) {
            to.push_back(m_slots[m_head], std::move(m_tallies[m_head]));
            m_head = (m_head + 1) & (m_slots.size() - 1);
            --m_count;
        }
        Publish();
    }

    void push_back(const MSG& msg, std::shared_ptr<PostTally> tally = nullptr)
    {
        Reserve();
        const size_t slot = Slot(m_count++);
        m_slots[slot] = msg;
        m_tallies[slot] = std::move(tally);
        Publish();
    }
    void push_front(const MSG& msg)
    {
        Reserve();
        m_head = (m_head + m_slots.size() - 1) & (m_slots.size() - 1);
        m_slots[m_head] = msg;
        ++m_count;
        Publish();
    }
    std::shared_ptr<PostTally> pop_front()
    {
        std::shared_ptr<PostTally> tally = std::move(m_tallies[m_head]);
        m_head = (m_head + 1) & (m_slots.size() - 1);
        --m_count;
        Publish();
        return tally;
    }
    // Keeps the order of the others.
    std::shared_ptr<PostTally> erase(size_t i)
    {
        std::shared_ptr<PostTally> tally = std::move(m_tallies[Slot(i)]);
        for (; i + 1 < m_count; ++i) {
            m_slots[Slot(i)] = m_slots[Slot(i + 1)];
            m_tallies[Slot(i)] = std::move(m_tallies[Slot(i + 1)]);
        }
        --m_count;
        Publish();
        return tally;
    }

private:
    void Publish() { m_published.store(m_count, std::memory_order_release); }
    // The ring's size is a power of two.
    size_t Slot(size_t i) const { return (m_head + i) & (m_slots.size() - 1); }
    void Reserve()
    {
        if (m_count == m_slots.size())
            Grow();
    }
    [[gnu::noinline]] void Grow()
    {
        std::vector<MSG> grown(m_slots.empty() ? 64 : m_slots.size() * 2);
        std::vector<std::shared_ptr<PostTally>> tallies(grown.size());
        for (size_t i = 0; i < m_count; ++i) {
            grown[i] = at(i);
            tallies[i] = std::move(m_tallies[Slot(i)]);
        }
        m_slots.swap(grown);
        m_tallies.swap(tallies);
        m_head = 0;
    }

    std::vector<MSG> m_slots;
    std::vector<std::shared_ptr<PostTally>> m_tallies;  // beside m_slots
    size_t m_head = 0;
    size_t m_count = 0;
    std::atomic<size_t> m_published{ 0 };
};

}  // namespace qzwin::detail
