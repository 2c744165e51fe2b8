// An application object that is also the host's reference-count manager:
// it counts the reports it gets, per name, and checks how they arrive.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "host_sdk/ARefCountMan.h"
#include "windowing/CWinApp.h"

class CountingApp : public CWinApp, public ARefCountMan {
public:
    CountingApp();
    ~CountingApp() override;

    int Increment(int reserved, const char* name) override;
    int Decrement(int reserved, const char* name) override;

    int Increments(const std::string& name) const;
    int Decrements(const std::string& name) const;
    int Reports() const;
    // Every name reported, with increments minus decrements.
    std::map<std::string, int> Balance() const;

    // Reports whose first argument was not 0, or whose name was null.
    int BadReports() const;
    // The most reports that were inside the manager at one time.
    int MostAtOnce() const;

    // Runs inside every report, while the manager is entered.
    void OnReport(std::function<void()> hook);

private:
    void Count(std::map<std::string, int>& counts, int reserved, const char* name);

    mutable std::mutex m_mutex;
    std::map<std::string, int> m_increments;
    std::map<std::string, int> m_decrements;
    std::function<void()> m_hook;
    int m_nBad = 0;
    int m_nInside = 0;
    int m_nMostAtOnce = 0;
};
