/*
 * Counts the reference reports of the records by name and notes how many are under way at once.
 * Increment and Decrement both go through Count, which takes the mutex twice, on entry and on
 * exit, and runs the hook in between without it. The getters take the same mutex, so they may be
 * called from the hook or from other threads.
 */
#include "CountingApp.h"

#include <algorithm>

CountingApp::CountingApp() : CWinApp("data tests") {}

CountingApp::~CountingApp() = default;

int CountingApp::Increment(int reserved, const char* name)
{
    Count(m_increments, reserved, name);
    return 0;
}

int CountingApp::Decrement(int reserved, const char* name)
{
    Count(m_decrements, reserved, name);
    return 0;
}

void CountingApp::Count(std::map<std::string, int>& counts, int reserved, const char* name)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_nInside;
        m_nMostAtOnce = std::max(m_nMostAtOnce, m_nInside);
        // A null name must be kept from the map, whose key is a std::string. Bad reports count
        // towards Reports but not towards Balance.
        if (reserved != 0 || name == nullptr)
            ++m_nBad;
        else
            ++counts[name];  // a copy: the record frees its name
        hook = m_hook;
    }
    // Called unlocked, so that reports from several threads can overlap here and the hook can call
    // the getters; under the lock it would deadlock.
    if (hook)
        hook();
    std::lock_guard<std::mutex> guard(m_mutex);
    --m_nInside;
}

int CountingApp::Increments(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_increments.find(name);
    return it == m_increments.end() ? 0 : it->second;
}

int CountingApp::Decrements(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_decrements.find(name);
    return it == m_decrements.end() ? 0 : it->second;
}

int CountingApp::Reports() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    int total = m_nBad;
    for (const auto& [name, count] : m_increments)
        total += count;
    for (const auto& [name, count] : m_decrements)
        total += count;
    return total;
}

std::map<std::string, int> CountingApp::Balance() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::map<std::string, int> balance;
    // Names whose reports cancel out stay in the map with 0; a name that was only decremented
    // comes out negative.
    for (const auto& [name, count] : m_increments)
        balance[name] += count;
    for (const auto& [name, count] : m_decrements)
        balance[name] -= count;
    return balance;
}

int CountingApp::BadReports() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nBad;
}

int CountingApp::MostAtOnce() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nMostAtOnce;
}

void CountingApp::OnReport(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hook = std::move(hook);
}
