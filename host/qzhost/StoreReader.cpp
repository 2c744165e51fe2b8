#include "qzhost/StoreReader.h"

#include <chrono>

#include "kernel/Registry.h"
#include "windowing/Window.h"

namespace qzhost {

namespace {

// A full queue is tried again this often until it takes the read.
constexpr std::chrono::milliseconds POST_RETRY{ 50 };

}  // namespace

StoreReader::StoreReader(HWND window, UINT message) : m_window(window), m_message(message)
{
    m_thread = std::thread([this] { Run(); });
}

StoreReader::~StoreReader()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool StoreReader::Request()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const bool starts = !m_busy && !m_requested;
    m_requested = true;
    m_wake.notify_all();
    return starts;
}

std::unique_ptr<StoreRead> StoreReader::Take(LPARAM posted)
{
    return std::unique_ptr<StoreRead>(reinterpret_cast<StoreRead*>(posted));
}

void StoreReader::Run()
{
    // A store held locked by another process must not keep the host from
    // stopping.
    Registry::SetThreadCancel(&m_stop);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_requested; });
        if (m_stop)
            break;
        m_requested = false;
        m_busy = true;
        lock.unlock();

        auto read = std::make_unique<StoreRead>();
        read->ok = ReadStations(read->stations, read->error);
        // The next reading is a SIGHUP away: the file's pages need not
        // stay cached meanwhile.
        Registry::ReleaseThreadMemory();
        while (!m_stop && IsWindow(m_window)) {
            if (PostMessageA(m_window, m_message, 0, reinterpret_cast<LPARAM>(read.get()))) {
                read.release();
                break;
            }
            std::this_thread::sleep_for(POST_RETRY);
        }

        lock.lock();
        m_busy = false;
    }
    Registry::SetThreadCancel(nullptr);
}

}  // namespace qzhost
