/*
 * Counts down posted messages as they are taken, reporting the number left to a callback and
 * passing the event on to an enclosing tally, while nested Scope objects set and restore the
 * thread's current tally.
 */
#include "windowing/PostTally.h"

#include <mutex>

namespace qzwin {

namespace {
// One load from the thread pointer (the library is never opened late).
[[gnu::tls_model("initial-exec")]] thread_local std::shared_ptr<PostTally> t_current;
}

PostTally::PostTally(TakenFn onTaken, void* context, std::shared_ptr<PostTally> whole)
    : m_onTaken(onTaken), m_context(context), m_whole(std::move(whole))
{
}

void PostTally::Detach()
{
    // Taken runs the callback under this lock, so after Detach returns the context is no longer
    // used.
    std::lock_guard guard(m_lock);
    m_onTaken = nullptr;
}

void PostTally::Taken()
{
    const int left = --m_waiting;
    {
        std::lock_guard guard(m_lock);
        if (m_onTaken)
            m_onTaken(m_context, left);
    }
    if (m_whole)
        m_whole->Taken();
}

const std::shared_ptr<PostTally>& PostTally::Current() { return t_current; }

PostTally::Scope::Scope(std::shared_ptr<PostTally> tally) : m_previous(std::move(t_current))
{
    t_current = std::move(tally);
}

PostTally::Scope::~Scope() { t_current = std::move(m_previous); }

}  // namespace qzwin
