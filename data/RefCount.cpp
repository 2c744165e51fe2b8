#include "data/RefCount.h"

#include <cstring>
#include <new>

#include "data/RefCountLock.h"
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

void ReportToManager(Report kind, const char* name)
{
    // Without a name (its copy failed) there is nothing the host could count.
    if (name == nullptr)
        return;
    ReportLock lock;
    if (!lock.Held())
        return;
    ARefCountMan* manager = dynamic_cast<ARefCountMan*>(AfxGetApp());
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

RefCount::RefCount(const char* name) : m_pszName(CopyName(name))
{
    ReportToManager(Report::Construction, m_pszName.get());
}

RefCount::RefCount(const RefCount& other) : m_pszName(CopyName(other.m_pszName.get()))
{
    ReportToManager(Report::Construction, m_pszName.get());
}

RefCount::~RefCount()
{
    ReportToManager(Report::Destruction, m_pszName.get());
}

RefCount& RefCount::operator=(const RefCount& other)
{
    if (this == &other)
        return *this;
    // When the copy fails the old name stays: the object keeps a name that
    // the host has counted.
    std::unique_ptr<char[]> copy = CopyName(other.m_pszName.get());
    if (copy)
        m_pszName = std::move(copy);
    return *this;
}
