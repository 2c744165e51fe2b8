// The host's framework objects as the module meets them: the root object
// with its interface manager and log output, and the application object,
// which is also the reference-count manager of the records.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "host_sdk/ARefCountMan.h"
#include "host_sdk/QZLogOutput.h"
#include "host_sdk/QZUnknown.h"
#include "windowing/CWinApp.h"

namespace qzhost {

class InterMan final : public QZInterMan {
public:
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }  // lives as long as the host
    int Register(int id, QZUnknown* object) override;
    int Unregister(int id, QZUnknown* object) override;

    QZUnknown* Find(int id) const;

private:
    std::map<int, QZUnknown*> m_objects;
};

// Handed to LoadApp: offers the interface manager and the log output.
class HostRoot final : public QZUnknown {
public:
    explicit HostRoot(QZLogOutput& log) : m_log(log) {}
    QZUnknown* GetInterface(int id) override;
    int Release() override { return 0; }

    InterMan& Interfaces() { return m_interMan; }

private:
    InterMan m_interMan;
    QZLogOutput& m_log;
};

class HostApp final : public CWinApp, public ARefCountMan {
public:
    HostApp() : CWinApp("qzhost") {}

    int Increment(int reserved, const char* name) override;
    int Decrement(int reserved, const char* name) override;

    // Made and ended per class name, for the report at the end.
    std::map<std::string, std::pair<long, long>> Counts() const;
    bool Balanced() const;

private:
    // The counts of a name, under m_lock.
    std::pair<long, long>& CountOf(const char* name);

    mutable std::mutex m_lock;
    std::map<std::string, std::pair<long, long>> m_counts;
    std::map<std::string, std::pair<long, long>>::value_type* m_last = nullptr;
};

}  // namespace qzhost
