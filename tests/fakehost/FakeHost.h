// A small host for tests: a root object with its interface manager and log
// output, an application object that counts records by name, target windows
// that are instruments with a clock the test sets, and a probe connection
// the test feeds.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host_sdk/ARefCountMan.h"
#include "host_sdk/QZDecoder.h"
#include "host_sdk/QZInstrument.h"
#include "host_sdk/QZLogOutput.h"
#include "host_sdk/QZTarget.h"
#include "kernel/Buffered_Byte_Server.h"
#include "windowing/CWinApp.h"
#include "windowing/CWnd.h"

namespace fakehost {

struct LogEntry {
    int operation;  // 3 message, 4 warning, 5 error
    std::string text;
};

class LogOutput : public QZLogOutput {
public:
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override;
    int GetLevel() override { return 0; }
    void Message(const char* text) override;
    void Warning(const char* text) override;
    void Error(int code, const char* text) override;

    std::vector<LogEntry> Entries() const;
    int releases = 0;

private:
    mutable std::mutex m_lock;
    std::vector<LogEntry> m_entries;
};

class InterMan : public QZInterMan {
public:
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override;
    int Register(int id, QZUnknown* object) override;
    int Unregister(int id, QZUnknown* object) override;

    QZUnknown* Find(int id) const;
    int releases = 0;

private:
    std::map<int, QZUnknown*> m_objects;
};

// The root object handed to LoadApp and to the drivers.
class Host : public QZUnknown {
public:
    QZUnknown* GetInterface(int id) override;
    int Release() override { return 0; }

    InterMan interMan;
    LogOutput logOutput;
    bool offerInterMan = true;
    bool offerLogOutput = true;
};

// The application object, also the reference-count manager.
class App : public CWinApp, public ARefCountMan {
public:
    App() : CWinApp("fakehost") {}
    int Increment(int reserved, const char* name) override;
    int Decrement(int reserved, const char* name) override;

    int Increments(const std::string& name) const;
    int Decrements(const std::string& name) const;
    bool Balanced() const;

private:
    // The counts of a name, under m_lock.
    std::pair<int, int>& CountOf(const char* name);

    mutable std::mutex m_lock;
    std::map<std::string, std::pair<int, int>> m_counts;
    std::map<std::string, std::pair<int, int>>::value_type* m_last = nullptr;
};

// A GPS clock whose time the test sets.
class Clock : public QZClock {
public:
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }
    int GetTimeScale() override { return 1; }
    double GetResolution() override { return 1e-3; }
    bool IsSynchronized() override { return true; }
    int GetWeek() override { return 0; }
    double GetSecondsOfWeek() override { return 0.0; }
    double GetUtcOffset() override { return 18.0; }
    void QueryTime(double* seconds) override
    {
        if (writes)
            *seconds = now;
    }

    double now = 0.0;
    bool writes = true;  // false: a clock that writes nothing
};

struct Sample {
    double time;
    double temperature;
    double humidity;
    double pressure;
    int status;
    int stationId;
};

// A target window that is an instrument with a clock; it owns the records
// posted to it, keeps their values and ends them.
class Target : public CWnd, public QZInstrument, public QZTargetSource {
public:
    Target();
    ~Target() override;

    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }
    const char* GetInstrumentName() override { return "test instrument"; }
    QZClock* GetClock() override { return hasClock ? &clock : nullptr; }
    const char* GetTargetName() override { return "test target"; }
    CWnd* GetWindow() override { return this; }

    Clock clock;
    bool hasClock = true;
    std::vector<Sample> samples;

protected:
    LRESULT OnDriverData(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

// A target source that yields no window.
class EmptySource : public QZTargetSource {
public:
    const char* GetTargetName() override { return "none"; }
    CWnd* GetWindow() override { return nullptr; }
};

// Records what a command client is asked to write.
class CommandRecorder : public Byte_Sink {
public:
    void Write(const unsigned char* data, long count) override;
    std::vector<std::string> commands;
};

// A probe connection: a byte server the test feeds and a command client
// that records the commands written to the probe.
class ProbeConnection {
public:
    ProbeConnection();
    ~ProbeConnection();
    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;

    void Feed(const std::string& bytes);

    Buffered_Byte_Server* server;
    Sink_Byte_Client* commandClient;
    CommandRecorder recorder;
    QZConnection descriptor{ CString("probe test connection") };
};

}  // namespace fakehost
