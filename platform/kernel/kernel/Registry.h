// Registry: the settings store. Keys are paths separated by '\', taken
// literally; key and value names match without regard to case and keep the
// case they were first written with. Values are typed (string, integer,
// bool). All keys live in one SQLite database file: QZHOST_SETTINGS, or
// $XDG_DATA_HOME/qzhost/settings.db (~/.local/share/qzhost/settings.db).
#pragma once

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

    // Opens the key in the process's settings file; null when it cannot be
    // opened (the handler hears why).
    static Registry* Create(const char* const key, ARegistry::Modus modus, Error_Handler* handler);

    // The settings file used by Create: set explicitly (tests, --settings),
    // else from the environment as above. Empty resets to the environment.
    static void SetDatabasePath(const std::string& path);
    static std::string GetDatabasePath();

    const char* ReadString(const char* const name, const char* const def) override;
    bool WriteString(const char* const name, const char* const value) override;
    bool ReadBool(const char* const name, bool def) override;
    bool WriteBool(const char* const name, bool value) override;
    long ReadInt(const char* const name, long def) override;
    bool WriteInt(const char* const name, long value) override;

    // The key's path as stored.
    const char* GetKey() const;
    ValueType GetValueType(const char* const name);
    // Direct sub-keys (their last path element) and value names, in the case
    // they were written with, sorted without regard to case.
    std::vector<std::string> EnumKeys();
    std::vector<std::string> EnumValues();
    bool DeleteValue(const char* const name);
    // Deletes the sub-key with everything below it.
    bool DeleteKey(const char* const subkey);

protected:
    ~Registry() override;

private:
    Registry();
    struct Impl;
    Impl* m_pImpl;
};
