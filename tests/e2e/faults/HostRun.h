// What the fault scenarios share: a folder of the test's own, instrument-sim
// processes on pty links, and one qzhost run with what it wrote.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace faults {

using Args = std::vector<std::string>;

// Every scenario runs its station at one sample a second.
constexpr double INTERVAL_S = 1.0;
// The first ready pressure of a new PTB220 simulator.
constexpr double SIM_FIRST_PRESSURE = 1013.25;
// The most it moves from one answer to the next: a step of 0.05 hPa and the
// rounding to two decimals.
constexpr double SIM_PRESSURE_STEP = 0.06;

// One line of the CSV sink.
struct Sample {
    std::string station;
    double gps = 0.0;  // seconds since the GPS epoch
    double utc = 0.0;  // the same instant in Unix seconds
    std::optional<double> temperature, humidity, pressure;
};

// Unix seconds now, on the clock that the utc column follows.
double UnixNow();

// A temporary folder, removed with everything in it.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// instrument-sim on a pty named by link.
class Sim {
public:
    Sim(const Folder& folder, const std::string& model, const std::string& link, const Args& faults = {});
    // Until it has made its link.
    bool WaitReady();
    // SIGTERM: it drops its link, then its pty. The exit status.
    int Stop();
    // Stops one still running the same way, so that no link is left behind
    // on a pty number that another process may be given.
    ~Sim();

private:
    std::unique_ptr<qzhosttest::ChildProcess> m_process;
    bool m_stopped = false;
};

// How a host runs: its CSV file in the folder, and standard output (quiet,
// or to an fd of the test's, which the host inherits).
struct HostOptions {
    std::string csv = "samples.csv";
    int stdoutFd = -1;  // -1: --quiet
    Args extra;         // further arguments of qzhost run
};

class HostRun {
public:
    explicit HostRun(const Folder& folder);
    ~HostRun();

    // qzhost station add NAME with an interval of INTERVAL_S unless told;
    // no barometer when barometer is empty. The command's error text, empty
    // on success.
    std::string AddStation(const std::string& name, const std::string& probe, const std::string& barometer,
                           int intervalS = static_cast<int>(INTERVAL_S));
    // The same written past station add, as an import or a hand edit can
    // (station add refuses a device that another station has).
    std::string ImportStation(const std::string& name, const std::string& probe);
    bool Start(const HostOptions& options = {});
    bool Running();
    // SIGTERM, then the exit status.
    int Stop();
    // SIGTERM; true when the host logged that it stops within limit. Then
    // the exit status in status.
    bool StopHandledWithin(std::chrono::milliseconds limit, int& status);
    // The exit status of a host that ends by itself.
    int Wait();
    void Signal(int signo);

    std::vector<Sample> Samples() const;
    // The GPS times of the JSON Lines sink, in its order; of one station
    // when one is named.
    std::vector<double> JsonGpsTimes(const std::string& station = "") const;
    // The epochs of the RINEX files in folder, as whole GPS seconds of day.
    std::vector<std::string> RinexEpochs(const std::string& folder) const;
    std::string Log() const;
    // Log lines holding every one of the words.
    int LogLines(const std::vector<std::string>& words) const;

    // Until a sample past count is there; the samples then.
    std::vector<Sample> WaitForMore(size_t count) const;
    // Until the last sample holds a pressure.
    bool WaitForPressure() const;

private:
    const Folder& m_folder;
    std::string m_settings;
    std::unique_ptr<qzhosttest::ChildProcess> m_process;
};

// GPS times that occur more than once.
std::vector<double> Repeated(std::vector<double> times);
std::vector<double> GpsTimes(const std::vector<Sample>& samples);
std::vector<double> GpsTimes(const std::vector<Sample>& samples, const std::string& station);
// Intervals missing between the first and the last of the times.
int MissingIntervals(std::vector<double> times);

}  // namespace faults
