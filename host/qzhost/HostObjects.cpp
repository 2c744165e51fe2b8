/*
 * Keeps what the host offers the module: objects found by id through HostRoot and InterMan, and
 * counts per class name in HostApp. InterMan holds plain pointers it never releases; HostApp's
 * counts are shared between threads under m_lock.
 */
#include "qzhost/HostObjects.h"

namespace qzhost {

int InterMan::Register(int id, QZUnknown* object)
{
    if (!object)
        return -1;
    // A second object under the same id replaces the first.
    m_objects[id] = object;
    return 0;
}

int InterMan::Unregister(int id, QZUnknown* object)
{
    auto it = m_objects.find(id);
    // With B registered over A, a late Unregister of A fails and leaves B in place.
    if (it == m_objects.end() || it->second != object)
        return -1;
    m_objects.erase(it);
    return 0;
}

QZUnknown* InterMan::Find(int id) const
{
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second;
}

QZUnknown* HostRoot::GetInterface(int id)
{
    if (id == INTERMAN_ID)
        return &m_interMan;
    if (id == LOG_OUTPUT_ID)
        return &m_log;
    return nullptr;
}

// The caller holds m_lock. m_last stays valid across insertions because map nodes do not move;
// erasing entries would break it.
std::pair<long, long>& HostApp::CountOf(const char* name)
{
    // Records come in long runs of one class: the last name is tried first.
    if (m_last == nullptr || m_last->first != name)
        m_last = &*m_counts.try_emplace(name).first;
    return m_last->second;
}

int HostApp::Increment(int, const char* name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++CountOf(name ? name : "?").first;
    return 0;
}

int HostApp::Decrement(int, const char* name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Decrements count upwards too: three made and three gone is {3, 3}, which Balanced accepts.
    ++CountOf(name ? name : "?").second;
    return 0;
}

std::map<std::string, std::pair<long, long>> HostApp::Counts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

bool HostApp::Balanced() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [name, count] : m_counts)
        if (count.first != count.second)
            return false;
    return true;
}

}  // namespace qzhost
