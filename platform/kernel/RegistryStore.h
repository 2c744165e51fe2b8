// The settings file beneath Registry and the text import/export: owning
// wrappers for the SQLite handles, opening and marking the file, and the key
// tree operations that both share. Private to the kernel library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace registry {

using KeyId = std::int64_t;
constexpr KeyId kNoKey = -1;
constexpr KeyId kRootKey = 1;

// Stored value types; the numbers are those of Registry::ValueType and are
// kept in the file.
constexpr int kTypeString = 1;
constexpr int kTypeInt = 2;
constexpr int kTypeBool = 3;

// One prepared statement.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsPrepared() const { return m_pStmt != nullptr; }
    // Binding positions start at 1.
    bool Bind(int pos, std::int64_t value);
    bool Bind(int pos, std::string_view text);
    // One step: true while a row is there; Done tells a clean end, Result
    // the SQLite code of the last step.
    bool Step();
    bool Done() const;
    int Result() const { return m_nLast; }
    std::int64_t ColumnInt(int col) const;
    std::string ColumnText(int col) const;
    bool ColumnIsNull(int col) const;
    // Rows changed by the last step that wrote.
    int Changes() const;
    // Ends the run and clears the bindings, so no read snapshot stays open.
    void Reset();

private:
    friend class Database;
    sqlite3_stmt* m_pStmt = nullptr;
    int m_nLast = 0;
};

// The fixed statements of the store, prepared on first use.
enum class Sql {
    FIND_CHILD,
    INSERT_KEY,
    KEY_PARENT,
    DELETE_TREE_VALUES,
    DELETE_TREE_KEYS,
    LIST_KEYS,
    READ_VALUE,
    WRITE_VALUE,
    DELETE_VALUE,
    LIST_VALUES,
    TREE_KEYS,
    ALL_VALUES,
    COUNT_
};

class Query;

// One connection to the settings file.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when missing) and checks the file; a file that is not
    // ours is left as it is. On failure error says why.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_pDb != nullptr; }

    // sql is always a fixed text; values go through Bind.
    bool Exec(const char* sql);
    // The latest SQLite message, for reports.
    std::string LastError() const;
    // The latest failure was a write to a key that no longer exists.
    bool MissedKey() const;

    // Whether the file at the path opened is still the one open, unchanged
    // but for what went through the write-ahead log: a file replaced,
    // removed or written over from outside needs a new connection.
    bool StillTheFile() const;
    bool InTransaction() const { return m_depth > 0; }
    // Closing will not copy the log into the file: for a connection whose
    // file was replaced or written over, which must not be written to.
    void Abandon();
    const std::string& Path() const { return m_path; }
    // Frees the pages the connection caches and no statement holds.
    void ReleaseMemory();

private:
    friend class Query;
    friend class Transaction;
    Statement* Get(Sql which);
    bool Configure(std::string& error);
    bool CheckOrCreateSchema(std::string& error);
    void NoteFile();
    void Close();

    sqlite3* m_pDb = nullptr;
    Statement m_statements[static_cast<int>(Sql::COUNT_)];
    std::string m_path;
    struct FileMark {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0;  // ns
        bool operator==(const FileMark&) const = default;
    } m_file;
    // Transactions open on the connection; the inner ones join the outermost.
    int m_depth = 0;
    // An inner transaction ended without commit: the outer one must not commit.
    bool m_doomed = false;
};

// This thread's connection to the settings file, opened on first use and
// kept open, so that a thread opening many keys sets the file up once. It is
// opened again when the file changed beneath it or a use failed (Forget).
// Null with the reason when the file cannot be opened.
std::shared_ptr<Database> ThreadDatabase(std::string& error);
// While *cancel is true, this thread's waits for a busy file give up at
// once; null waits the whole busy time-out again.
void SetThreadCancel(const std::atomic<bool>* cancel);

// Drops this thread's connection to the file, after a failure that a new
// connection may not have.
void ForgetThreadDatabase(const std::shared_ptr<Database>& db);
// ReleaseMemory of every connection of this thread.
void ReleaseThreadDatabases();

// One use of a cached statement; resets it when the use ends.
class Query {
public:
    Query(Database& db, Sql which) : m_pStmt(db.Get(which)) {}
    ~Query()
    {
        if (m_pStmt != nullptr) {
            m_pStmt->Reset();
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    explicit operator bool() const { return m_pStmt != nullptr; }
    Statement* operator->() const { return m_pStmt; }

private:
    Statement* m_pStmt;
};

// A transaction; rolled back unless committed. WRITE takes the write lock
// at once, so two writers queue on the busy timeout instead of failing on
// a lock upgrade. One begun while another is open on the connection joins
// it: its commit is the outer one's to make, and ending a joined WRITE one
// uncommitted makes the outer one roll back.
class Transaction {
public:
    enum Kind { READ, WRITE };
    Transaction(Database& db, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool IsActive() const { return m_bActive; }
    bool Commit();

private:
    void End(bool committed);

    Database& m_db;
    Kind m_kind;
    bool m_bActive = false;
    bool m_bJoined = false;
};

// Key paths: elements separated by '\'. Empty elements (a leading, trailing
// or doubled separator) are dropped, so "A\B", "\A\B" and "A\B\" are one key
// and "" is the root.
constexpr char kSeparator = '\\';
std::vector<std::string> SplitKeyPath(std::string_view path);
std::string JoinKeyPath(const std::vector<std::string>& elements);

// Each returns false on a storage failure only; a missing key gives kNoKey.
// A key found gives its stored path (the case first written) in path.
bool FindChild(Database& db, KeyId parent, std::string_view name, KeyId& id, std::string* stored = nullptr);
bool FindKey(Database& db, const std::vector<std::string>& elements, KeyId& id, std::string* path = nullptr);
// Finds or creates each element; call inside a write Transaction.
bool EnsureKey(Database& db, const std::vector<std::string>& elements, KeyId& id);
// The stored path of a key, elements in the case first written.
bool KeyPath(Database& db, KeyId id, std::string& path);

// Removes the key with every key and value below it; call inside a write
// Transaction.
bool DeleteTree(Database& db, KeyId top);

struct ChildKey {
    KeyId id;
    std::string name;
};
bool ListKeys(Database& db, KeyId parent, std::vector<ChildKey>& keys);

struct StoredValue {
    std::string name;
    int type = 0;
    std::string text;         // kTypeString
    std::int64_t number = 0;  // kTypeInt, kTypeBool
};
bool ListValues(Database& db, KeyId key, std::vector<StoredValue>& values);
// Inserts or replaces; a replaced value keeps the name's first case.
bool WriteValue(Database& db, KeyId key, const StoredValue& value);

// A key with every key and value below it: the keys in one query, the
// values per key for a small tree and in one pass over all for a large one.
// Keys in pre-order, children and values sorted as ListKeys and ListValues
// sort them; each path relative to the top key (the top itself is "").
struct TreeKey {
    std::string path;
    std::vector<StoredValue> values;
};
bool ReadTree(Database& db, KeyId top, std::vector<TreeKey>& keys);

// The settings file: Registry::SetDatabasePath, else the environment; empty
// when neither gives one.
void SetDatabasePath(const std::string& path);
std::string DatabasePath();
// Creates the file's missing folders (mode 0700); error says why not.
bool MakeParentFolders(const std::string& file, std::string& error);

}  // namespace registry
