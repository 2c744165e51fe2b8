#include "RegistryStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace registry {

namespace {

// Marks the file as a settings store: "QZST".
constexpr std::int64_t kApplicationId = 0x515A5354;
constexpr std::int64_t kSchemaVersion = 1;

// Long enough for another process's write to finish, short enough that a
// stuck one is reported.
constexpr int kBusyTimeoutMs = 5000;

// Switching a new file to write-ahead logging does not wait on the busy
// timeout when another process is setting the same file up; it is retried
// this often until the timeout is spent.
constexpr int kWalRetryMs = 10;

// FULL: settings are written seldom and a value the user saved should
// survive a power cut; the extra sync per commit is not noticed.
constexpr const char* kConnectionSetup =
    "PRAGMA synchronous = FULL;"
    "PRAGMA foreign_keys = ON;";

// Ids are never reused (AUTOINCREMENT), so an object holding a deleted
// key's id can never reach a key created later. The references do not
// cascade: a subtree goes in two statements (values, then keys), checked at
// the end of each, so no depth of tree runs into a recursion limit.
constexpr const char* kSchema =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(parent, name));"
    "INSERT INTO keys(id, parent, name) VALUES(1, NULL, '');"
    "CREATE TABLE vals("
    " key INTEGER NOT NULL REFERENCES keys(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL CHECK(type IN (1, 2, 3)),"
    " value NOT NULL,"
    " PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "PRAGMA application_id = 1364874068;"  // kApplicationId
    "PRAGMA user_version = 1;";            // kSchemaVersion

constexpr const char* kStatements[] = {
    // FIND_CHILD
    "SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2",
    // INSERT_KEY
    "INSERT INTO keys(parent, name) VALUES(?1, ?2)",
    // KEY_PARENT
    "SELECT parent, name FROM keys WHERE id = ?1",
    // DELETE_TREE_VALUES
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
    " DELETE FROM vals WHERE key IN (SELECT id FROM tree)",
    // DELETE_TREE_KEYS
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
    " DELETE FROM keys WHERE id IN (SELECT id FROM tree)",
    // LIST_KEYS
    "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY name",
    // READ_VALUE
    "SELECT type, value FROM vals WHERE key = ?1 AND name = ?2",
    // WRITE_VALUE
    "INSERT INTO vals(key, name, type, value) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, value = excluded.value",
    // DELETE_VALUE
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    // LIST_VALUES
    "SELECT name, type, value FROM vals WHERE key = ?1 ORDER BY name",
    // TREE_KEYS
    "WITH RECURSIVE tree(id, parent, name) AS (SELECT ?1, NULL, ''"
    " UNION ALL SELECT keys.id, keys.parent, keys.name FROM keys JOIN tree ON keys.parent = tree.id)"
    " SELECT id, parent, name FROM tree",
    // ALL_VALUES
    "SELECT key, name, type, value FROM vals ORDER BY key, name",
};
static_assert(sizeof kStatements / sizeof kStatements[0] == static_cast<int>(Sql::COUNT_));

bool ReadPragma(sqlite3* db, const char* sql, std::int64_t& value)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) {
        value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return ok;
}

bool SwitchToWal(sqlite3* db)
{
    for (int waited = 0;; waited += kWalRetryMs) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr);
        bool wal = false;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            const unsigned char* mode = rc == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
            wal = mode != nullptr && sqlite3_stricmp(reinterpret_cast<const char*>(mode), "wal") == 0;
        }
        sqlite3_finalize(stmt);
        if (wal) {
            return true;
        }
        if ((rc & 0xFF) != SQLITE_BUSY || waited >= kBusyTimeoutMs) {
            return false;
        }
        sqlite3_sleep(kWalRetryMs);
    }
}

struct Mark {
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;
};

bool ReadMark(sqlite3* db, Mark& mark)
{
    return ReadPragma(db, "PRAGMA application_id", mark.applicationId) &&
           ReadPragma(db, "PRAGMA user_version", mark.version) &&
           ReadPragma(db, "SELECT count(*) FROM sqlite_master", mark.objects);
}

bool IsFresh(const Mark& mark)
{
    return mark.applicationId == 0 && mark.version == 0 && mark.objects == 0;
}

}  // namespace

Statement::~Statement()
{
    sqlite3_finalize(m_pStmt);
}

bool Statement::Bind(int pos, std::int64_t value)
{
    return sqlite3_bind_int64(m_pStmt, pos, value) == SQLITE_OK;
}

bool Statement::Bind(int pos, std::string_view text)
{
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    static const char kEmpty[] = "";
    const char* data = text.empty() ? kEmpty : text.data();
    return sqlite3_bind_text64(m_pStmt, pos, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::Step()
{
    m_nLast = sqlite3_step(m_pStmt);
    return m_nLast == SQLITE_ROW;
}

bool Statement::Done() const
{
    return m_nLast == SQLITE_DONE;
}

std::int64_t Statement::ColumnInt(int col) const
{
    return sqlite3_column_int64(m_pStmt, col);
}

std::string Statement::ColumnText(int col) const
{
    const unsigned char* text = sqlite3_column_text(m_pStmt, col);
    const int size = sqlite3_column_bytes(m_pStmt, col);
    if (text == nullptr || size <= 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

bool Statement::ColumnIsNull(int col) const
{
    return sqlite3_column_type(m_pStmt, col) == SQLITE_NULL;
}

int Statement::Changes() const
{
    return sqlite3_changes(sqlite3_db_handle(m_pStmt));
}

void Statement::Reset()
{
    sqlite3_reset(m_pStmt);
    sqlite3_clear_bindings(m_pStmt);
    m_nLast = 0;
}

Database::~Database()
{
    Close();
}

void Database::Close()
{
    m_path.clear();
    m_file = FileMark{};
    m_depth = 0;
    m_doomed = false;
    for (Statement& s : m_statements) {
        sqlite3_finalize(s.m_pStmt);
        s.m_pStmt = nullptr;
    }
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
}

namespace {

// SQLite takes the first page from the write-ahead log when it is there, so
// a file replaced beside a log left by a running host would pass for the
// store it replaced: its own first bytes are looked at first.
constexpr char kSqliteMagic[] = "SQLite format 3";  // with its terminating zero, 16 bytes

bool HeaderIsSqlite(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return true;  // missing, or unreadable: SQLite says why
    }
    char head[sizeof kSqliteMagic] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == 0 || (got == sizeof head && std::memcmp(head, kSqliteMagic, sizeof head) == 0);
}

}  // namespace

namespace {

constexpr int kBusyStepMs = 10;
thread_local const std::atomic<bool>* t_cancel = nullptr;

// The busy time-out, given up at once when this thread is told to stop.
int WaitWhileBusy(void*, int tries)
{
    if ((t_cancel != nullptr && t_cancel->load()) || tries * kBusyStepMs >= kBusyTimeoutMs) {
        return 0;
    }
    sqlite3_sleep(kBusyStepMs);
    return 1;
}

}  // namespace

void SetThreadCancel(const std::atomic<bool>* cancel)
{
    t_cancel = cancel;
}

namespace {

// A settings store is a few pages, yet each connection's page cache would
// start with a bulk of twenty, all written through at once and kept for the
// process's life: pages come one at a time instead. Set before the library
// starts; if something else started it first, its defaults stay.
void ConfigureLibraryOnce()
{
    static const int configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)configured;
}

}  // namespace

bool Database::Open(const std::string& path, std::string& error)
{
    ConfigureLibraryOnce();
    Close();
    if (!HeaderIsSqlite(path)) {
        error = "settings file \"" + path + "\": cannot be read as a settings store: file is not a database";
        return false;
    }
    // A connection is one thread's (ThreadDatabase), so SQLite need not lock
    // it for every call.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_pDb, flags, nullptr) != SQLITE_OK) {
        error = "cannot open the settings file \"" + path + "\": " + LastError();
        Close();
        return false;
    }
    sqlite3_extended_result_codes(m_pDb, 1);
    sqlite3_busy_handler(m_pDb, WaitWhileBusy, nullptr);
    if (!CheckOrCreateSchema(error) || !Configure(error)) {
        error = "settings file \"" + path + "\": " + error;
        Close();
        return false;
    }
    m_path = path;
    NoteFile();
    return true;
}

namespace {

bool MarkOf(const std::string& path, std::uint64_t& device, std::uint64_t& inode, std::uint64_t& size,
            std::int64_t& modified)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    device = st.st_dev;
    inode = st.st_ino;
    size = static_cast<std::uint64_t>(st.st_size);
    modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

void Database::Abandon()
{
    if (m_pDb != nullptr) {
        sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
}

void Database::NoteFile()
{
    if (!MarkOf(m_path, m_file.device, m_file.inode, m_file.size, m_file.modified)) {
        m_file = FileMark{};
    }
}

bool Database::StillTheFile() const
{
    FileMark now;
    return m_pDb != nullptr && MarkOf(m_path, now.device, now.inode, now.size, now.modified) && now == m_file;
}

namespace {

// Connections by file, one set per thread, closed when the thread ends.
thread_local std::unordered_map<std::string, std::shared_ptr<Database>> t_databases;

}  // namespace

std::shared_ptr<Database> ThreadDatabase(std::string& error)
{
    const std::string file = DatabasePath();
    if (file.empty()) {
        error = "no settings file: neither QZHOST_SETTINGS, XDG_DATA_HOME nor HOME is set";
        return nullptr;
    }
    // Connections to files no longer in use are closed once nothing holds
    // them, so a thread that moves from file to file keeps no pile of them.
    for (auto it = t_databases.begin(); it != t_databases.end();) {
        const bool idle = it->first != file && it->second.use_count() == 1 && !it->second->InTransaction();
        it = idle ? t_databases.erase(it) : std::next(it);
    }
    std::shared_ptr<Database>& kept = t_databases[file];
    // Inside a transaction the connection stays, whatever the file does.
    if (kept && (kept->InTransaction() || kept->StillTheFile())) {
        return kept;
    }
    if (kept) {
        kept->Abandon();
        kept.reset();
    }
    auto db = std::make_shared<Database>();
    if (!MakeParentFolders(file, error) || !db->Open(file, error)) {
        t_databases.erase(file);
        return nullptr;
    }
    kept = db;
    return db;
}

void ReleaseThreadDatabases()
{
    for (auto& [file, db] : t_databases)
        db->ReleaseMemory();
}

void Database::ReleaseMemory()
{
    if (m_pDb)
        sqlite3_db_release_memory(m_pDb);
}

void ForgetThreadDatabase(const std::shared_ptr<Database>& db)
{
    if (!db || db->InTransaction()) {
        return;
    }
    auto it = t_databases.find(db->Path());
    if (it != t_databases.end() && it->second == db) {
        t_databases.erase(it);
    }
}

bool Database::CheckOrCreateSchema(std::string& error)
{
    // Nothing is written before the mark says the file is ours (or empty):
    // even switching the journal mode would change a foreign file.
    Mark mark;
    {
        // One snapshot: another process may be setting the file up.
        Transaction read(*this, Transaction::READ);
        if (!read.IsActive() || !ReadMark(m_pDb, mark)) {
            error = "cannot be read as a settings store: " + LastError();
            return false;
        }
    }
    if (IsFresh(mark)) {
        if (!SwitchToWal(m_pDb)) {
            error = "cannot switch to write-ahead logging: " + LastError();
            return false;
        }
        Transaction create(*this, Transaction::WRITE);
        if (!create.IsActive() || !ReadMark(m_pDb, mark)) {
            error = "cannot be initialised: " + LastError();
            return false;
        }
        // Another process may have set the file up while we waited.
        if (IsFresh(mark)) {
            if (!Exec(kSchema) || !create.Commit()) {
                error = "cannot be initialised: " + LastError();
                return false;
            }
            return true;
        }
    }
    if (mark.applicationId != kApplicationId) {
        error = "is not a settings store (an SQLite database of another kind); it is left unchanged";
        return false;
    }
    if (mark.version != kSchemaVersion) {
        error = "has settings format " + std::to_string(mark.version) + ", this program reads format " +
                std::to_string(kSchemaVersion);
        return false;
    }
    return true;
}

bool Database::Configure(std::string& error)
{
    // Idempotent for a file that already uses write-ahead logging.
    if (!SwitchToWal(m_pDb) || !Exec(kConnectionSetup)) {
        error = "cannot be configured: " + LastError();
        return false;
    }
    return true;
}

bool Database::Exec(const char* sql)
{
    return m_pDb != nullptr && sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string Database::LastError() const
{
    if (m_pDb == nullptr) {
        return "out of memory";
    }
    return sqlite3_errmsg(m_pDb);
}

bool Database::MissedKey() const
{
    return m_pDb != nullptr && sqlite3_extended_errcode(m_pDb) == SQLITE_CONSTRAINT_FOREIGNKEY;
}

Statement* Database::Get(Sql which)
{
    Statement& s = m_statements[static_cast<int>(which)];
    if (s.m_pStmt == nullptr && m_pDb != nullptr) {
        if (sqlite3_prepare_v3(m_pDb, kStatements[static_cast<int>(which)], -1, SQLITE_PREPARE_PERSISTENT,
                               &s.m_pStmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s.m_pStmt);
            s.m_pStmt = nullptr;
        }
    }
    return s.m_pStmt != nullptr ? &s : nullptr;
}

Transaction::Transaction(Database& db, Kind kind) : m_db(db), m_kind(kind)
{
    if (db.m_depth > 0) {
        m_bJoined = true;
        m_bActive = true;
    } else {
        m_bActive = db.Exec(kind == WRITE ? "BEGIN IMMEDIATE" : "BEGIN");
        db.m_doomed = false;
    }
    if (m_bActive) {
        ++db.m_depth;
    }
}

Transaction::~Transaction()
{
    if (m_bActive) {
        End(false);
    }
}

void Transaction::End(bool committed)
{
    m_bActive = false;
    --m_db.m_depth;
    if (m_bJoined) {
        // A read has nothing to take back.
        m_db.m_doomed = m_db.m_doomed || (!committed && m_kind == WRITE);
        return;
    }
    if (!committed) {
        m_db.Exec("ROLLBACK");
    }
    m_db.m_doomed = false;
    // A checkpoint of this commit changes the file: look at it afresh.
    m_db.NoteFile();
}

bool Transaction::Commit()
{
    if (!m_bActive) {
        return false;
    }
    if (m_bJoined) {
        End(true);
        return !m_db.m_doomed;
    }
    if (m_db.m_doomed || !m_db.Exec("COMMIT")) {
        End(false);
        return false;
    }
    End(true);
    return true;
}

std::vector<std::string> SplitKeyPath(std::string_view path)
{
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(kSeparator, start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            elements.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return elements;
}

std::string JoinKeyPath(const std::vector<std::string>& elements)
{
    std::string path;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            path += kSeparator;
        }
        path += elements[i];
    }
    return path;
}

bool FindChild(Database& db, KeyId parent, std::string_view name, KeyId& id, std::string* stored)
{
    id = kNoKey;
    Query q(db, Sql::FIND_CHILD);
    if (!q || !q->Bind(1, parent) || !q->Bind(2, name)) {
        return false;
    }
    if (q->Step()) {
        id = q->ColumnInt(0);
        if (stored != nullptr) {
            *stored = q->ColumnText(1);
        }
        return true;
    }
    return q->Done();
}

bool FindKey(Database& db, const std::vector<std::string>& elements, KeyId& id, std::string* path)
{
    id = kRootKey;
    std::string stored;
    if (path != nullptr) {
        path->clear();
    }
    for (const std::string& name : elements) {
        if (!FindChild(db, id, name, id, path != nullptr ? &stored : nullptr)) {
            return false;
        }
        if (id == kNoKey) {
            return true;
        }
        if (path != nullptr) {
            if (!path->empty()) {
                *path += kSeparator;
            }
            *path += stored;
        }
    }
    return true;
}

bool EnsureKey(Database& db, const std::vector<std::string>& elements, KeyId& id)
{
    id = kRootKey;
    for (const std::string& name : elements) {
        const KeyId parent = id;
        if (!FindChild(db, parent, name, id)) {
            return false;
        }
        if (id != kNoKey) {
            continue;
        }
        Query q(db, Sql::INSERT_KEY);
        if (!q || !q->Bind(1, parent) || !q->Bind(2, name)) {
            return false;
        }
        q->Step();
        if (!q->Done()) {
            return false;
        }
        if (!FindChild(db, parent, name, id) || id == kNoKey) {
            return false;
        }
    }
    return true;
}

bool KeyPath(Database& db, KeyId id, std::string& path)
{
    std::vector<std::string> reversed;
    while (id != kRootKey) {
        Query q(db, Sql::KEY_PARENT);
        if (!q || !q->Bind(1, id) || !q->Step()) {
            return false;
        }
        reversed.push_back(q->ColumnText(1));
        id = q->ColumnIsNull(0) ? kRootKey : q->ColumnInt(0);
    }
    std::vector<std::string> elements(reversed.rbegin(), reversed.rend());
    path = JoinKeyPath(elements);
    return true;
}

bool DeleteTree(Database& db, KeyId top)
{
    for (const Sql which : {Sql::DELETE_TREE_VALUES, Sql::DELETE_TREE_KEYS}) {
        Query q(db, which);
        if (!q || !q->Bind(1, top)) {
            return false;
        }
        q->Step();
        if (!q->Done()) {
            return false;
        }
    }
    return true;
}

bool ListKeys(Database& db, KeyId parent, std::vector<ChildKey>& keys)
{
    keys.clear();
    Query q(db, Sql::LIST_KEYS);
    if (!q || !q->Bind(1, parent)) {
        return false;
    }
    while (q->Step()) {
        keys.push_back(ChildKey{q->ColumnInt(0), q->ColumnText(1)});
    }
    return q->Done();
}

bool ListValues(Database& db, KeyId key, std::vector<StoredValue>& values)
{
    values.clear();
    Query q(db, Sql::LIST_VALUES);
    if (!q || !q->Bind(1, key)) {
        return false;
    }
    while (q->Step()) {
        StoredValue v;
        v.name = q->ColumnText(0);
        v.type = static_cast<int>(q->ColumnInt(1));
        if (v.type == kTypeString) {
            v.text = q->ColumnText(2);
        } else {
            v.number = q->ColumnInt(2);
        }
        values.push_back(std::move(v));
    }
    return q->Done();
}

namespace {

int AsciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// The order of COLLATE NOCASE: ASCII letters folded to lower case.
bool NoCaseLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = AsciiLower(static_cast<unsigned char>(a[i]));
        const int y = AsciiLower(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

}  // namespace

// Above this many keys a tree's values are read in one pass over all.
constexpr std::size_t kTreeScanKeys = 256;

bool ReadTree(Database& db, KeyId top, std::vector<TreeKey>& keys)
{
    keys.clear();
    struct Node {
        KeyId id;
        std::string name;
        std::vector<std::size_t> children;
        std::vector<StoredValue> values;
    };
    std::vector<Node> nodes;
    std::unordered_map<KeyId, std::size_t> index;
    {
        Query q(db, Sql::TREE_KEYS);
        if (!q || !q->Bind(1, top)) {
            return false;
        }
        // The top first; the rest in no order (sorted below, per key,
        // which costs less than a sort of the whole tree in SQL).
        std::vector<KeyId> parents;
        while (q->Step()) {
            const KeyId id = q->ColumnInt(0);
            index.emplace(id, nodes.size());
            nodes.push_back(Node{id, q->ColumnText(2), {}, {}});
            parents.push_back(q->ColumnIsNull(1) ? kNoKey : q->ColumnInt(1));
        }
        if (!q->Done() || nodes.empty() || nodes[0].id != top) {
            return false;
        }
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            auto parent = index.find(parents[i]);
            if (parent == index.end()) {
                return false;
            }
            nodes[parent->second].children.push_back(i);
        }
        for (Node& node : nodes) {
            std::sort(node.children.begin(), node.children.end(),
                      [&](std::size_t a, std::size_t b) { return NoCaseLess(nodes[a].name, nodes[b].name); });
        }
    }
    if (nodes.size() <= kTreeScanKeys) {
        for (Node& node : nodes) {
            if (!ListValues(db, node.id, node.values)) {
                return false;
            }
        }
    } else {
        // Most of the store: one pass over every value, in key order and
        // within a key in name order, is cheaper than a join.
        Query q(db, Sql::ALL_VALUES);
        if (!q) {
            return false;
        }
        // The values come key by key: each key's run is gathered in one
        // buffer and handed over whole, so that a key's list is allocated
        // once instead of grown value by value.
        std::vector<StoredValue> run;
        std::size_t runOwner = 0;
        auto handOver = [&] {
            std::vector<StoredValue>& values = nodes[runOwner].values;
            values.reserve(values.size() + run.size());
            std::move(run.begin(), run.end(), std::back_inserter(values));
            run.clear();
        };
        while (q->Step()) {
            auto owner = index.find(q->ColumnInt(0));
            if (owner == index.end()) {
                continue;
            }
            if (!run.empty() && owner->second != runOwner) {
                handOver();
            }
            runOwner = owner->second;
            StoredValue& v = run.emplace_back();
            v.name = q->ColumnText(1);
            v.type = static_cast<int>(q->ColumnInt(2));
            if (v.type == kTypeString) {
                v.text = q->ColumnText(3);
            } else {
                v.number = q->ColumnInt(3);
            }
        }
        if (!q->Done()) {
            return false;
        }
        if (!run.empty()) {
            handOver();
        }
    }
    // Pre-order without recursion: an imported tree may be very deep.
    struct Pending {
        std::size_t node;
        std::string path;
    };
    keys.reserve(nodes.size());
    std::vector<Pending> stack{{0, {}}};
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        Node& node = nodes[current.node];
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
            Pending child{*it, current.path};
            if (!child.path.empty()) {
                child.path += kSeparator;
            }
            child.path += nodes[*it].name;
            stack.push_back(std::move(child));
        }
        keys.push_back(TreeKey{std::move(current.path), std::move(node.values)});
    }
    return true;
}

bool WriteValue(Database& db, KeyId key, const StoredValue& value)
{
    Query q(db, Sql::WRITE_VALUE);
    if (!q || !q->Bind(1, key) || !q->Bind(2, value.name) || !q->Bind(3, std::int64_t{value.type})) {
        return false;
    }
    const bool bound = value.type == kTypeString ? q->Bind(4, value.text) : q->Bind(4, value.number);
    if (!bound) {
        return false;
    }
    q->Step();
    return q->Done();
}

}  // namespace registry
