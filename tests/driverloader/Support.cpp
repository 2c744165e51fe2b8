/*
 * Implements the two ends of a driver under test and the store it reads its settings from. Reports
 * and answers may arrive on another thread, so the handler and the client keep them under a lock
 * and signal each change, and a test waits on that signal. Commands go the other way within a
 * single call: the server announces them, the receiver asks for them and fetches them before Send
 * returns.
 */
#include "Support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "kernel/Registry.h"

namespace test {

// The condition is tested before the time, so one that already holds succeeds even with a deadline
// of zero. It runs on the caller's thread about once a millisecond and must take any lock it needs
// itself.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RecordingHandler::Error(const Object*, int code, const char* text)
{
    // The text is copied under the lock, so the caller's buffer need not outlive the call. It must
    // not be null, as a string is built from it.
    std::lock_guard<std::mutex> g(m_lock);
    m_reports.push_back({code, text});
    m_changed.notify_all();
}

std::vector<Report> RecordingHandler::Reports() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_reports;
}

int RecordingHandler::Count(int code) const
{
    std::lock_guard<std::mutex> g(m_lock);
    int n = 0;
    for (const Report& r : m_reports)
        n += r.code == code;
    return n;
}

std::string RecordingHandler::Last() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_reports.empty() ? std::string() : m_reports.back().text;
}

// Counts the reports since the handler was made, not since this call: one that came earlier
// satisfies the wait at once. To wait for a second one, count must be 2.
bool RecordingHandler::WaitFor(int code, int count)
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, kDeadline, [&] {
        int n = 0;
        for (const Report& r : m_reports)
            n += r.code == code;
        return n >= count;
    });
}

bool CollectingClient::Send(Byte_Server& server, CL_Mesg msg)
{
    switch (msg) {
    case CL_DATA_AVAILABLE:
        // No lock is held here, because a server may answer Request by calling Send again before
        // it returns, as CommandServer does. The nested call takes m_lock, which a thread can't
        // lock twice.
        return server.Request(1);
    case CL_DATA_READY: {
        unsigned char buf[512];
        // One message takes at most 512 bytes; whatever exceeds that stays with the server.
        const long n = server.GetNBytes(buf, sizeof buf);
        std::lock_guard<std::mutex> g(m_lock);
        if (n > 0)
            m_text.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
        m_changed.notify_all();
        return true;
    }
    default:
        return false;
    }
}

std::string CollectingClient::Text() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_text;
}

bool CollectingClient::WaitFor(const std::string& needle)
{
    std::unique_lock<std::mutex> g(m_lock);
    // The search covers all text since the last Clear, so a needle that arrived in several pieces
    // is found.
    return m_changed.wait_for(g, kDeadline, [&] { return m_text.find(needle) != std::string::npos; });
}

void CollectingClient::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_text.clear();
}

// The command can be fetched only while Forward_Send runs: m_pending is filled before it and
// cleared after it, so unfetched bytes don't run into the next command.
void CommandServer::Send(const std::string& command)
{
    Semaphore_Lock g(*this);
    m_pending = command;
    Forward_Send(*this, CL_DATA_AVAILABLE);
    m_pending.clear();
}

bool CommandServer::Request(long)
{
    return Forward_Send(*this, CL_DATA_READY);
}

long CommandServer::MinAvail(long)
{
    return static_cast<long>(m_pending.size());
}

// Hands out the front of the command and removes it. With "SEND\r\n" pending and a count of 4, the
// first call gives "SEND", the second "\r\n" and the third 0.
long CommandServer::GetNBytes(unsigned char* dst, long count)
{
    const long n = std::min(count, static_cast<long>(m_pending.size()));
    std::copy(m_pending.begin(), m_pending.begin() + n, dst);
    m_pending.erase(0, static_cast<std::size_t>(n));
    return n;
}

void StoreTest::SetUp()
{
    ASSERT_FALSE(m_dir.empty());
    Registry::SetDatabasePath(m_folder.File("settings.db"));
    drv::Tuning t;
    // Retries start after 5 ms and back off to 40 ms at most, so a test can see several of them in
    // a fraction of a second.
    t.backoffFirstMs = 5;
    t.backoffMaxMs = 40;
    t.connectTimeoutMs = 5000;
    t.simDelayMs = 2;
    drv::SetTuning(t);
    CDriver::SetLogHandler(nullptr);
}

void StoreTest::TearDown()
{
    Registry::SetDatabasePath("");
    // Tunings hold for the whole process, so the defaults are put back for the tests that follow.
    drv::SetTuning(drv::Tuning{});
}

void StoreTest::WriteKey(const std::string& key, const Values& values)
{
    Registry* reg = Registry::Create(key.c_str(), ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(nullptr, reg);
    for (const auto& [name, value] : values) {
        const bool number = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || c == '-';
        });
        if (number)
            EXPECT_TRUE(reg->WriteInt(name.c_str(), std::stol(value)));
        else
            EXPECT_TRUE(reg->WriteString(name.c_str(), value.c_str()));
    }
    Object::Destruct(reg);
}

CDriver* StoreTest::Make(const std::string& key, Byte_Client* client)
{
    // The driver gets a pointer to the fixture's handler, so it must be gone before the fixture
    // is. The caller owns the result, as a rule through a DriverPtr, and checks it for null.
    return CDriver::Construct(key.c_str(), nullptr, client, &m_handler, key.c_str(), 0xffff, false);
}

void DriverDeleter::operator()(CDriver* d) const
{
    if (d == nullptr)
        return;
    // The link to the receiving client is cut before the driver is destroyed.
    if (d->GetServer() != nullptr)
        d->GetServer()->Disconnect();
    Object::Destruct(d);
}

}  // namespace test
