// Registry: the settings store. Keys are paths separated by '\', taken
// literally apart from empty elements, which are dropped: "A\B", "\A\B" and
// "A\B\" name one key, and "" is the root. Key and value names match without
// regard to ASCII case and keep the case they were first written with.
// Values are typed (string, integer, bool) and read only as the type they
// were written with: a read of another type gives the default and reports
// ERROR_TYPE. All keys live in one SQLite database file: SetDatabasePath, or
// QZHOST_SETTINGS, or $XDG_DATA_HOME/qzhost/settings.db, or
// ~/.local/share/qzhost/settings.db; several processes may use it at once.
//
// An object stays bound to the key it opened: once that key is deleted
// (through another object or process), reads give the defaults and writes
// fail with ERROR_NOT_FOUND; opening the key again recreates it.
//
// Each thread keeps one connection to the file and its objects share it, so
// an object is used on the thread that opened it. The connection is made
// again when the file is replaced or written over from outside.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Object.h"

class ARegistry {
public:
    enum Modus {
        READ_ONLY = 0,   // a missing key gives no object
        READ_WRITE = 1,  // a missing key is created
    };

    virtual const char* ReadString(const char* const name, const char* const def) = 0;
    virtual bool WriteString(const char* const name, const char* const value) = 0;
    virtual bool ReadBool(const char* const name, bool def) = 0;
    virtual bool WriteBool(const char* const name, bool value) = 0;
    virtual long ReadInt(const char* const name, long def) = 0;
    virtual bool WriteInt(const char* const name, long value) = 0;

protected:
    ~ARegistry() = default;
};

class Registry : public Object, public ARegistry {
public:
    enum ValueType { TYPE_NONE = 0, TYPE_STRING = 1, TYPE_INT = 2, TYPE_BOOL = 3 };

    // Codes handed to the error handler.
    enum ErrorCode {
        ERROR_FILE = 1,       // the settings file cannot be opened or is not one
        ERROR_STORAGE = 2,    // a read or write of the file failed
        ERROR_NOT_FOUND = 3,  // no such key, sub-key or value
        ERROR_TYPE = 4,       // the value holds another type
        ERROR_ARGUMENT = 5,   // a null name or value, or an empty sub-key
    };

    // Opens the key in the process's settings file; null when it cannot be
    // opened (the handler hears why). READ_WRITE creates a missing key with
    // its parents. End the object with Object::Destruct.
    static Registry* Create(const char* const key, ARegistry::Modus modus, Error_Handler* handler);

    // The settings file used by Create: set explicitly (tests, --settings),
    // else from the environment as above. Empty resets to the environment.
    static void SetDatabasePath(const std::string& path);
    static std::string GetDatabasePath();

    // While *cancel is true, this thread's waits for a file that another
    // process holds locked give up at once instead of after the busy
    // time-out, so a thread can be stopped; null restores the wait.
    static void SetThreadCancel(const std::atomic<bool>* cancel);

    // Makes every read and write of this thread's objects on the settings
    // file, from the construction to Commit, one transaction: the others see
    // all of its writes or none, also after a kill. A WRITE one waits for
    // other writers (up to the store's busy time-out) and holds the write
    // lock to its end; a READ one reads one snapshot. One begun inside
    // another joins it. Uncommitted, it is rolled back; a joined WRITE one
    // that ends uncommitted makes the outer Commit fail.
    class Transaction {
    public:
        enum Kind { READ, WRITE };
        explicit Transaction(Kind kind);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // False when it could not begin; Error says why.
        bool IsActive() const;
        bool Commit();
        const std::string& Error() const;

    private:
        struct State;
        std::unique_ptr<State> m_pState;
    };

    struct Value {
        std::string name;
        ValueType type = TYPE_NONE;
        std::string text;  // TYPE_STRING
        long number = 0;   // TYPE_INT, TYPE_BOOL
    };
    struct TreeKey {
        std::string path;  // below the key read; "" is the key itself
        std::vector<Value> values;
    };
    // The key with every key and value below it in one snapshot, keys in
    // pre-order, sub-keys and values sorted as EnumKeys and EnumValues sort
    // them. A missing key gives no keys; false with the reason only when the
    // file cannot be read.
    static bool ReadTree(const char* const key, std::vector<TreeKey>& keys, std::string& error);
    // Gives back what the calling thread's connections keep of the file's
    // pages, after a reading of many keys; the connections stay open.
    static void ReleaseThreadMemory();

    const char* ReadString(const char* const name, const char* const def) override;
    bool WriteString(const char* const name, const char* const value) override;
    bool ReadBool(const char* const name, bool def) override;
    bool WriteBool(const char* const name, bool value) override;
    long ReadInt(const char* const name, long def) override;
    bool WriteInt(const char* const name, long value) override;

    // Strings returned by ReadString stay valid until the object ends.
    // Writes are one transaction each; they return false and report when
    // they fail.

    // The key's path as stored: elements in the case first written, joined
    // by single separators.
    const char* GetKey() const;
    ValueType GetValueType(const char* const name);
    // Direct sub-keys (their last path element) and value names, in the case
    // they were written with, sorted without regard to case.
    std::vector<std::string> EnumKeys();
    std::vector<std::string> EnumValues();
    // False when there is no such value.
    bool DeleteValue(const char* const name);
    // Deletes the sub-key (a relative path) with everything below it, in one
    // transaction; false when there is no such sub-key.
    bool DeleteKey(const char* const subkey);

protected:
    ~Registry() override;

private:
    Registry();
    // The stored value of the wanted type; false (reported unless simply
    // missing) otherwise.
    bool Lookup(const char* name, int wanted, std::string& text, long& number);
    bool Store(const char* name, int type, const char* text, long number);

    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
