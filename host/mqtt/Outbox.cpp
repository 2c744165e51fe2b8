/*
 * Keeps messages in an SQLite table until the broker has acknowledged them. Open takes a file
 * lock, creates the table and prepares the statements, and has to succeed before the other calls.
 * Append adds rows under growing ids and trims the oldest, Next reads on from an id, and Remove
 * deletes by id. Depth and last id are counted once at opening and then kept in memory, changed
 * only after a commit, so they follow what the file holds.
 */
#include "mqtt/Outbox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qzmqtt {

namespace {

constexpr int OUTBOX_FILE_MODE = 0600;
constexpr int BUSY_TIMEOUT_MS = 5000;

// The statements that run once in a while.
class Statement {
public:
    // The result code is kept because a constructor cannot return it; check Ok before relying on
    // the statement.
    Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return m_rc == SQLITE_OK; }
    sqlite3_stmt* operator*() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
};

}  // namespace

Outbox::~Outbox()
{
    // Statements go before the connection, since sqlite3_close refuses while one is left.
    // Finalizing a null pointer does nothing, so a half-finished Open is cleaned up too.
    for (sqlite3_stmt* statement : { m_insert, m_next, m_remove, m_oldest })
        sqlite3_finalize(statement);
    if (m_db)
        sqlite3_close(m_db);
    // The descriptor is closed last: closing any descriptor of a file drops the process's POSIX
    // locks on it, including those SQLite holds.
    if (m_lockFd >= 0)
        close(m_lockFd);
}

bool Outbox::Fail(const std::string& what, std::string& error)
{
    // Reads SQLite's latest error, so call it before another statement replaces the text. It
    // returns false to let callers write "ok || Fail(...)".
    error = "outbox " + m_path + ": " + what + (m_db ? std::string(": ") + sqlite3_errmsg(m_db) : std::string());
    return false;
}

bool Outbox::Prepare(const char* sql, sqlite3_stmt*& statement, std::string& error)
{
    return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) == SQLITE_OK ||
           Fail("cannot prepare", error);
}

// Keeps the reason already given: the one that made the transaction fail.
bool Outbox::Rollback()
{
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
}

bool Outbox::Exec(const char* sql, std::string& error)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = "outbox " + m_path + ": " + (message ? message : "failed");
    // The message is allocated by SQLite and must go back through its own free; null is accepted.
    sqlite3_free(message);
    return false;
}

bool Outbox::Open(const std::string& path, std::string& error)
{
    m_path = path;
    // The file is made private before SQLite sees it: payloads name the
    // stations and their readings.
    m_lockFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, OUTBOX_FILE_MODE);
    if (m_lockFd < 0) {
        error = "outbox " + path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a second process fail at once instead of hanging at startup. The lock lasts as
    // long as the descriptor stays open.
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        error = "outbox " + path + ": " +
                (errno == EWOULDBLOCK ? std::string("held by another qzhost; give each host its own state folder")
                                      : std::string("cannot lock: ") + std::strerror(errno));
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        return Fail("cannot open", error);
    sqlite3_busy_timeout(m_db, BUSY_TIMEOUT_MS);
    // WAL with full syncs: a commit is on the disk before the sample counts
    // as kept; one commit per batch keeps that cheap.
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
              "CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL,"
              " payload BLOB NOT NULL, taken REAL NOT NULL);",
              error))
        return false;
    // An empty table gives max(id) as null, hence the coalesce to 0. AUTOINCREMENT does not reuse
    // ids of deleted rows, so an id remembered by the publisher cannot come to mean another
    // message.
    Statement count(m_db, "SELECT count(*), coalesce(max(id), 0) FROM outbox");
    if (!count.Ok() || sqlite3_step(*count) != SQLITE_ROW)
        return Fail("cannot count", error);
    m_depth = static_cast<std::uint64_t>(sqlite3_column_int64(*count, 0));
    m_lastId = sqlite3_column_int64(*count, 1);
    return Prepare("INSERT INTO outbox(topic, payload, taken) VALUES(?, ?, ?)", m_insert, error) &&
           Prepare("SELECT id, topic, payload, taken FROM outbox WHERE id > ? ORDER BY id LIMIT ?", m_next, error) &&
           Prepare("DELETE FROM outbox WHERE id = ?", m_remove, error) &&
           Prepare("SELECT taken FROM outbox ORDER BY id LIMIT 1", m_oldest, error);
}

bool Outbox::Append(std::vector<OutboxEntry>& entries, std::uint64_t limit, std::uint64_t& dropped,
                    std::string& error)
{
    dropped = 0;
    if (entries.empty())
        return true;
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    for (OutboxEntry& entry : entries) {
        sqlite3_reset(m_insert);
        // SQLITE_STATIC means SQLite reads the entry's own memory without a copy; the entries must
        // stay unchanged until the step is done.
        sqlite3_bind_text(m_insert, 1, entry.topic.data(), static_cast<int>(entry.topic.size()), SQLITE_STATIC);
        sqlite3_bind_blob(m_insert, 2, entry.payload.data(), static_cast<int>(entry.payload.size()), SQLITE_STATIC);
        sqlite3_bind_double(m_insert, 3, entry.takenUtc);
        // Fail runs first so that the message describes the insert, not the rollback. Both return
        // false. After a failure the ids already set in entries belong to no row.
        if (sqlite3_step(m_insert) != SQLITE_DONE)
            return Fail("cannot write", error) || Rollback();
        entry.id = sqlite3_last_insert_rowid(m_db);
    }
    sqlite3_reset(m_insert);
    const std::uint64_t depth = m_depth + entries.size();
    // With 990 waiting, 20 new and a limit of 1000, depth is 1010 and the 10 lowest ids go. A
    // batch larger than the limit loses its own first messages as well. Trimming inside the
    // transaction means the file is not seen over its limit.
    if (limit > 0 && depth > limit) {
        Statement trim(m_db, "DELETE FROM outbox WHERE id IN (SELECT id FROM outbox ORDER BY id LIMIT ?)");
        sqlite3_bind_int64(*trim, 1, static_cast<sqlite3_int64>(depth - limit));
        if (!trim.Ok() || sqlite3_step(*trim) != SQLITE_DONE)
            return Fail("cannot drop the oldest", error) || Rollback();
        dropped = static_cast<std::uint64_t>(sqlite3_changes(m_db));
    }
    if (!Exec("COMMIT", error))
        return Rollback();
    m_depth = depth - dropped;
    // Trimming starts at the lowest ids, so the batch's last id remains the highest.
    m_lastId = entries.back().id;
    return true;
}

bool Outbox::Next(std::int64_t after, size_t count, std::vector<OutboxEntry>& entries, std::string& error)
{
    entries.clear();
    sqlite3_reset(m_next);
    sqlite3_bind_int64(m_next, 1, after);
    sqlite3_bind_int64(m_next, 2, static_cast<sqlite3_int64>(count));
    int rc;
    while ((rc = sqlite3_step(m_next)) == SQLITE_ROW) {
        OutboxEntry entry;
        entry.id = sqlite3_column_int64(m_next, 0);
        // The text is fetched before its length, the order SQLite needs for the byte count to fit
        // the converted value. The explicit length also keeps zero bytes.
        const auto* topic = reinterpret_cast<const char*>(sqlite3_column_text(m_next, 1));
        entry.topic.assign(topic ? topic : "", static_cast<size_t>(sqlite3_column_bytes(m_next, 1)));
        const auto* payload = static_cast<const char*>(sqlite3_column_blob(m_next, 2));
        entry.payload.assign(payload ? payload : "", static_cast<size_t>(sqlite3_column_bytes(m_next, 2)));
        entry.takenUtc = sqlite3_column_double(m_next, 3);
        entries.push_back(std::move(entry));
    }
    // A statement left unreset would hold its read transaction open and keep the WAL file from
    // being fully checkpointed.
    sqlite3_reset(m_next);
    return rc == SQLITE_DONE || Fail("cannot read", error);
}

bool Outbox::Remove(const std::vector<std::int64_t>& ids, std::string& error)
{
    if (ids.empty())
        return true;
    // A removal that a crash undoes only sends those again, which the
    // collector drops: no sync for it, the next kept sample's commit makes
    // it durable.
    if (!Exec("PRAGMA synchronous=OFF", error))
        return false;
    // The sync level has to be switched outside a transaction, so it is changed before BEGIN and
    // restored after COMMIT or ROLLBACK, also when the removal failed.
    bool done = Exec("BEGIN IMMEDIATE", error);
    std::uint64_t removed = 0;
    for (size_t i = 0; done && i < ids.size(); ++i) {
        sqlite3_reset(m_remove);
        sqlite3_bind_int64(m_remove, 1, ids[i]);
        if (sqlite3_step(m_remove) != SQLITE_DONE)
            done = Fail("cannot take out", error) || Rollback();
        else
            removed += static_cast<std::uint64_t>(sqlite3_changes(m_db));
    }
    sqlite3_reset(m_remove);
    if (done && !Exec("COMMIT", error))
        done = Rollback();
    std::string ignored;
    // After a failure the first reason stays in error, and that of this statement is thrown away.
    Exec("PRAGMA synchronous=FULL", done ? error : ignored);
    if (done)
        m_depth -= removed;
    return done;
}

double Outbox::OldestTakenUtc()
{
    if (m_depth == 0)
        return 0.0;
    sqlite3_reset(m_oldest);
    // Oldest means lowest id, the order of arrival, not the smallest time; a clock set back does
    // not change which row is asked.
    const double taken = sqlite3_step(m_oldest) == SQLITE_ROW ? sqlite3_column_double(m_oldest, 0) : 0.0;
    sqlite3_reset(m_oldest);
    return taken;
}

}  // namespace qzmqtt
