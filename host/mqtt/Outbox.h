// The host's durable outbox: messages waiting for the broker's
// acknowledgement, in a SQLite file of the host's state folder, oldest
// first. One host holds the file at a time. Not thread-safe: the
// publisher's thread alone uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qzmqtt {

struct OutboxEntry {
    std::int64_t id = 0;  // grows with every message put in
    std::string topic;
    std::string payload;
    double takenUtc = 0.0;  // when the host took the sample, Unix seconds
};

class Outbox {
public:
    Outbox() = default;
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;
    ~Outbox();

    // Opens or creates the file; false with the reason, also when another
    // process holds it.
    bool Open(const std::string& path, std::string& error);
    const std::string& Path() const { return m_path; }

    // Puts the messages in, in one transaction; ids are set. Then, past
    // limit messages, the oldest go: dropped tells how many.
    bool Append(std::vector<OutboxEntry>& entries, std::uint64_t limit, std::uint64_t& dropped,
                std::string& error);
    // Up to count messages with ids above after, oldest first.
    bool Next(std::int64_t after, size_t count, std::vector<OutboxEntry>& entries, std::string& error);
    // Takes out the acknowledged messages, in one transaction.
    bool Remove(const std::vector<std::int64_t>& ids, std::string& error);

    std::uint64_t Depth() const { return m_depth; }
    std::int64_t LastId() const { return m_lastId; }
    // When the oldest waiting sample was taken; 0 when none waits.
    double OldestTakenUtc();

private:
    bool Exec(const char* sql, std::string& error);
    bool Fail(const std::string& what, std::string& error);
    bool Prepare(const char* sql, sqlite3_stmt*& statement, std::string& error);
    bool Rollback();

    std::string m_path;
    sqlite3* m_db = nullptr;
    // Prepared once: a batch runs them every second or so.
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_next = nullptr;
    sqlite3_stmt* m_remove = nullptr;
    sqlite3_stmt* m_oldest = nullptr;
    int m_lockFd = -1;
    std::uint64_t m_depth = 0;
    std::int64_t m_lastId = 0;
};

}  // namespace qzmqtt
