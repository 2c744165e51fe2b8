// Counts a poster's messages still waiting in a thread's queue. Messages
// posted on a thread while a Scope of the tally is open there carry it; each
// leaves the tally when it is taken off its queue (to be dispatched, or
// removed with PeekMessage). A byte connection holds back its reads while
// its window has not taken the chunks it was sent. A tally may be part of a
// whole, which counts the messages of all its parts.
#pragma once

#include <atomic>
#include <memory>

#include "posix/FutexMutex.h"
#include "windowing/Export.h"

namespace qzwin {

class QZWIN_API PostTally {
public:
    // Told on the taking thread, with no queue locked, how many are left;
    // context is the one given with it. A connection has a tally of its
    // own, so the tally is kept small: a function and its context rather
    // than a closure.
    using TakenFn = void (*)(void* context, int left);

    explicit PostTally(TakenFn onTaken = nullptr, void* context = nullptr, std::shared_ptr<PostTally> whole = nullptr);
    PostTally(const PostTally&) = delete;
    PostTally& operator=(const PostTally&) = delete;

    int Waiting() const { return m_waiting.load(); }
    // Once this returns, onTaken is not called again.
    void Detach();

    // Messages posted on this thread while it lives carry the tally.
    class QZWIN_API Scope {
    public:
        explicit Scope(std::shared_ptr<PostTally> tally);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<PostTally> m_previous;
    };

    // The windowing library's side.
    static const std::shared_ptr<PostTally>& Current();
    void Posted()
    {
        ++m_waiting;
        if (m_whole)
            m_whole->Posted();
    }
    void Taken();

private:
    std::atomic<int> m_waiting{ 0 };
    qzposix::FutexMutex m_lock;  // held while onTaken runs, so Detach waits for it
    TakenFn m_onTaken;
    void* const m_context;
    const std::shared_ptr<PostTally> m_whole;
};

}  // namespace qzwin
