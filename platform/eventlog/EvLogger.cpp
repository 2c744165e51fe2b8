/*
 * Keeps one logger per name in a process-wide table and sends each printed text to that logger's
 * callback, and to stderr when echo is on. Create finds or makes the logger and updates its
 * settings; Print copies those settings under the logger's lock and then works without it. The
 * table lock guards the table and is taken before a logger's own lock, an order that new code must
 * keep.
 */
#include "eventlog/EvLogger.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "host_sdk/ATimeServer.h"

struct CEvLogger::Impl {
    std::string name;
    std::mutex lock;  // guards the three settings below
    Callback callback = nullptr;
    ATimeServer* timeServer = nullptr;
    bool echo = false;
};

namespace {

// Every live logger by name; Delete also checks here, so a second Delete of
// the same logger is ignored.
std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, CEvLogger*>& Table()
{
    static std::map<std::string, CEvLogger*> table;
    return table;
}

unsigned long KindOf(AEvLogger::ELogType type)
{
    // A value outside the enum is passed on as information rather than refused.
    switch (type) {
    case AEvLogger::Failure:
        return EVLOG_KIND_FAILURE;
    case AEvLogger::Warning:
        return EVLOG_KIND_WARNING;
    case AEvLogger::Success:
        return EVLOG_KIND_SUCCESS;
    case AEvLogger::Information:
    default:
        return EVLOG_KIND_INFORMATION;
    }
}

}  // namespace

CEvLogger* CEvLogger::Create(const char* const name, Callback callback, ATimeServer* timeServer, bool echo)
{
    const std::string key = name != nullptr ? name : "";
    // Held to the end of Create, so two threads asking for one new name cannot both make a logger,
    // and Delete cannot end this one while its settings change.
    std::lock_guard<std::mutex> tableLock(TableLock());
    auto& table = Table();
    CEvLogger* logger = nullptr;
    if (auto found = table.find(key); found != table.end()) {
        logger = found->second;
    } else {
        logger = new (std::nothrow) CEvLogger;
        if (logger == nullptr) {
            return nullptr;
        }
        logger->m_pImpl = new (std::nothrow) Impl;  // owned; the destructor ends it
        if (logger->m_pImpl == nullptr) {
            delete logger;
            return nullptr;
        }
        logger->m_pImpl->name = key;
        table.emplace(key, logger);
    }
    std::lock_guard<std::mutex> lock(logger->m_pImpl->lock);
    // Null means "keep the present one", so a later Create can replace a callback or time server
    // but not remove it. Echo has no such neutral value: the latest call decides.
    if (callback != nullptr) {
        logger->m_pImpl->callback = callback;
    }
    if (timeServer != nullptr) {
        logger->m_pImpl->timeServer = timeServer;
    }
    logger->m_pImpl->echo = echo;
    return logger;
}

void CEvLogger::Delete(CEvLogger* logger)
{
    if (logger == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> tableLock(TableLock());
        auto& table = Table();
        auto found = table.begin();
        // The search compares pointers and never looks inside the logger, because the one passed
        // in may already be gone and its name unreadable.
        while (found != table.end() && found->second != logger) {
            ++found;
        }
        if (found == table.end()) {
            return;
        }
        // Out of the table first, so that no Create can hand the logger out while it is being
        // destroyed. No Print may still be running on it.
        table.erase(found);
    }
    delete logger;
}

CEvLogger::~CEvLogger()
{
    delete m_pImpl;
}

int CEvLogger::Count()
{
    std::lock_guard<std::mutex> tableLock(TableLock());
    return static_cast<int>(Table().size());
}

int CEvLogger::Print(ELogType type, const char* const format, ...)
{
    if (format == nullptr) {
        return 0;
    }
    // Each Print finishes its own text on its own stack, so texts of
    // concurrent Prints never mix.
    char text[EVLOG_MAX_TEXT + 1];
    va_list args;
    va_start(args, format);
    // The result is the full length the text needed, so a text of 1500 characters gives 1500 here
    // while the buffer keeps the first 1024 and a terminator. Only a negative result is an error,
    // and the text is then sent empty.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        text[0] = '\0';
    }

    Callback callback = nullptr;
    ATimeServer* timeServer = nullptr;
    bool echo = false;
    {
        std::lock_guard<std::mutex> lock(m_pImpl->lock);
        callback = m_pImpl->callback;
        timeServer = m_pImpl->timeServer;
        echo = m_pImpl->echo;
    }
    // The callback runs unlocked: it may log again or create a logger.
    if (echo) {
        if (timeServer != nullptr) {
            // The name is read without the lock because it does not change once Create has set it.
            std::fprintf(stderr, "%s [%.3f] %s\n", m_pImpl->name.c_str(), timeServer->GetTime(), text);
        } else {
            std::fprintf(stderr, "%s: %s\n", m_pImpl->name.c_str(), text);
        }
    }
    return callback != nullptr ? callback(text, KindOf(type)) : 0;
}

const char* CEvLogger::GetName() const
{
    return m_pImpl->name.c_str();
}
