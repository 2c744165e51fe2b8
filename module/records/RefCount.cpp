#include "records/RefCount.h"

#include <cstring>
#include <new>

#include "records/RefCountLock.h"
#include "host_sdk/ARefCountMan.h"
#include "windowing/CWinApp.h"

// Built before, and destroyed after, every other static object of the
// module, so no record can be reported without it.
__attribute__((init_priority(101))) CSemaphore RefCountLock(1, 1);

namespace {

enum class Report { Construction, Destruction };

// Holds RefCountLock for one report; a failed wait leaves it unheld.
class ReportLock {
public:
    ReportLock() : m_bHeld(RefCountLock.Lock(INFINITE) != FALSE) {}
    ~ReportLock()
    {
        if (m_bHeld)
            RefCountLock.Unlock();
    }
    ReportLock(const ReportLock&) = delete;
    ReportLock& operator=(const ReportLock&) = delete;

    bool Held() const { return m_bHeld; }

private:
    bool m_bHeld;
};

// The manager the current application offers. The cross-cast is asked
// again only when an application object was made or ended since the last
// one found; finding none is not kept, so an application that is still
// being built is asked again. Used under RefCountLock only.
ARefCountMan* Manager()
{
    static unsigned long s_generation = 0;
    static ARefCountMan* s_manager = nullptr;
    const unsigned long generation = AfxGetAppGeneration();
    if (s_manager == nullptr || generation != s_generation) {
        s_manager = dynamic_cast<ARefCountMan*>(AfxGetApp());
        s_generation = generation;
    }
    return s_manager;
}

void ReportToManager(Report kind, const char* name)
{
    // Without a name (its copy failed) there is nothing the host could count.
    if (name == nullptr)
        return;
    ReportLock lock;
    if (!lock.Held())
        return;
    ARefCountMan* manager = Manager();
    if (manager == nullptr)
        return;
    if (kind == Report::Construction)
        manager->Increment(0, name);
    else
        manager->Decrement(0, name);
}

// A private copy of the name; null when there is none or memory is short.
std::unique_ptr<char[]> CopyName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const std::size_t size = std::strlen(name) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (copy)
        std::memcpy(copy.get(), name, size);
    return copy;
}

}  // namespace

const char* RefCount::Name() const { return m_bShort ? m_szShortName : m_pszName.get(); }

void RefCount::SetName(const char* name)
{
    if (name != nullptr && std::strlen(name) < sizeof(m_szShortName)) {
        std::memcpy(m_szShortName, name, std::strlen(name) + 1);
        m_bShort = true;
        m_pszName.reset();
        return;
    }
    // When the copy fails the old name stays: the object keeps a name that
    // the host has counted.
    std::unique_ptr<char[]> copy = CopyName(name);
    if (copy || !Name()) {
        m_pszName = std::move(copy);
        m_bShort = false;
    }
}

RefCount::RefCount(const char* name)
{
    SetName(name);
    ReportToManager(Report::Construction, Name());
}

RefCount::RefCount(const RefCount& other)
{
    SetName(other.Name());
    ReportToManager(Report::Construction, Name());
}

RefCount::~RefCount()
{
    ReportToManager(Report::Destruction, Name());
}

RefCount& RefCount::operator=(const RefCount& other)
{
    if (this != &other)
        SetName(other.Name());
    return *this;
}
