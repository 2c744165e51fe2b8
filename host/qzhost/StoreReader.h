// Reads every station of the settings store on a thread of its own, so the
// UI thread never waits for the store, and posts what it read to a window.
// Requests made while a read runs make one more read, not one each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzhost/StationStore.h"
#include "windowing/Types.h"

namespace qzhost {

// What one read found; the window's handler takes it over (Take).
struct StoreRead {
    bool ok = false;
    std::string error;  // when not ok
    std::vector<StationConfig> stations;
};

class StoreReader {
public:
    // Each read is posted to window as message with the StoreRead in LPARAM.
    StoreReader(HWND window, UINT message);
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;
    ~StoreReader();

    // Asks for a read; true when it starts one, false when one is under way
    // already (another follows it then).
    bool Request();
    // Ownership of a posted read for its handler.
    static std::unique_ptr<StoreRead> Take(LPARAM posted);

private:
    void Run();

    const HWND m_window;
    const UINT m_message;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_busy = false;
    std::atomic<bool> m_stop{ false };
    std::thread m_thread;
};

}  // namespace qzhost
