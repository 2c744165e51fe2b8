// One open key of the settings store, ended when it goes out of scope, and
// the reasons the store gives when it refuses.
#pragma once

#include <string>

#include "kernel/Object.h"
#include "kernel/Registry.h"

namespace qzhost {

// Keeps the last reason the store gave.
class ErrorCollector : public Error_Handler {
public:
    void Error(const Object*, int code, const char* text) override
    {
        m_code = code;
        m_text = text ? text : "";
    }
    const std::string& Text() const { return m_text; }
    int Code() const { return m_code; }

private:
    int m_code = 0;
    std::string m_text;
};

class SettingsKey {
public:
    // READ_ONLY gives no key when it is missing; READ_WRITE creates it.
    SettingsKey(const std::string& path, ARegistry::Modus modus)
        : m_pKey(Registry::Create(path.c_str(), modus, &m_errors))
    {
    }
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;
    ~SettingsKey()
    {
        if (m_pKey)
            Object::Destruct(m_pKey);
    }

    explicit operator bool() const { return m_pKey != nullptr; }
    Registry* operator->() const { return m_pKey; }
    Registry& operator*() const { return *m_pKey; }
    // Why the key could not be opened.
    const std::string& Error() const { return m_errors.Text(); }
    // The key could not be opened for another reason than being missing:
    // the store cannot be read.
    bool Failed() const { return !m_pKey && m_errors.Code() != 0 && m_errors.Code() != Registry::ERROR_NOT_FOUND; }

private:
    ErrorCollector m_errors;
    Registry* m_pKey;
};

// "A\B" and "C" give "A\B\C"; an empty parent gives the child alone.
inline std::string JoinKey(const std::string& parent, const std::string& child)
{
    return parent.empty() ? child : parent + "\\" + child;
}

// A copy of a string value, or def when it is missing.
inline std::string ReadText(Registry& key, const char* name, const std::string& def = {})
{
    const char* text = key.ReadString(name, def.c_str());
    return text ? std::string(text) : def;
}

}  // namespace qzhost
