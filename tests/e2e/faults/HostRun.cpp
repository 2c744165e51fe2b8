/*
 * Drives qzhost and the instrument simulators as child processes inside one temporary folder, and
 * turns the files the host writes back into values that tests can compare. Stations go into a
 * settings file through short runs of the host program, and Start then launches the long run on
 * that same file. The readers keep no state: each call parses the CSV, JSON lines, log or RINEX
 * files afresh, so they work during a run as well as after it. Signal, Wait and the stopping calls
 * use the process that Start creates, so they need a Start before them.
 */
#include "HostRun.h"

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace faults {

namespace {

constexpr double SECONDS_PER_WEEK = 604800.0;
constexpr const char* STATION_CSV = "samples.csv";
constexpr const char* STATION_JSONL = "samples.jsonl";
constexpr const char* HOST_LOG = "host.log";

// An empty field is a missing value, kept apart from a measured 0; other text must begin with a
// number, since stod throws otherwise.
std::optional<double> Value(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return std::stod(text);
}

// "2026-12-22T17:51:34.945Z" in Unix seconds.
double UnixOf(const std::string& utc)
{
    tm parts{};
    int ms = 0;
    // All seven numbers must convert, or the result is 0.0. The fraction is read as a whole
    // number, so it must have three digits: ".945" gives 945 ms, but ".9" would give 9.
    if (std::sscanf(utc.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms) != 7)
        return 0.0;
    // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm takes the parts as UTC; mktime would shift them by the machine's time zone.
    return static_cast<double>(timegm(&parts)) + ms / 1000.0;
}

// A number after "name": in a JSON line.
std::optional<double> JsonNumber(const std::string& line, const std::string& name)
{
    // The quotes and the colon belong to the key, so a longer name that contains this one does not
    // match.
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtod(line.c_str() + at + key.size(), nullptr);
}

}  // namespace

// Wall-clock time, on the same scale as Sample::utc, so the two can be subtracted. A double of
// this size still resolves less than a microsecond.
double UnixNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Folder::Folder()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array. If it fails,
    // m_path stays empty, which tests check through Path().
    char path[] = "/tmp/qz-faults-XXXXXX";
    if (mkdtemp(path) != nullptr)
        m_path = path;
}

Folder::~Folder()
{
    if (!m_path.empty())
        std::filesystem::remove_all(m_path);
}

Sim::Sim(const Folder& folder, const std::string& model, const std::string& link, const Args& faults)
{
    // Each run keeps its own output, for the failure message.
    static std::atomic<int> runs{0};
    Args args = { model, "--pty", link };
    args.insert(args.end(), faults.begin(), faults.end());
    // The counter is shared by all models: a first "sim-hmp243-1" is followed by "sim-ptb220-2".
    m_process = std::make_unique<qzhosttest::ChildProcess>(INSTRUMENT_SIM_PATH, args, folder.Path(),
                                                           "sim-" + model + "-" + std::to_string(++runs));
}

bool Sim::WaitReady()
{
    return m_process->Started() &&
           qzhosttest::WaitUntil([&] { return m_process->Out().find(" ready on ") != std::string::npos; });
}

Sim::~Sim()
{
    // A test that has called Stop itself to check the exit status does not get a second signal and
    // wait here.
    if (!m_stopped)
        Stop();
}

int Sim::Stop()
{
    m_stopped = true;
    m_process->Signal(SIGTERM);
    return m_process->Wait();
}

HostRun::HostRun(const Folder& folder) : m_folder(folder), m_settings(folder.File("settings.db")) {}

HostRun::~HostRun() = default;

// Returns an empty string on success, otherwise the exit status and the error output, so that
// comparing with "" shows the reason in the failure message.
std::string HostRun::AddStation(const std::string& name, const std::string& probe, const std::string& barometer,
                                int intervalS)
{
    Args args = { "station", "add", name, "--probe", probe, "--interval", std::to_string(intervalS),
                  "--settings", m_settings };
    if (!barometer.empty()) {
        args.push_back("--barometer");
        args.push_back(barometer);
    }
    const qzhosttest::Finished result = qzhosttest::RunToEnd(QZHOST_PATH, args, m_folder.Path());
    return result.status == 0 ? std::string() : "status " + std::to_string(result.status) + ": " + result.err;
}

std::string HostRun::ImportStation(const std::string& name, const std::string& probe)
{
    const std::string text = m_folder.File(name + ".txt");
    // The stream is a temporary that closes at the end of this statement, so the text is complete
    // on disk before the import reads it. The link goes in unescaped and must hold no quotes.
    std::ofstream(text) << "[Stations\\" << name << "]\n\"Interval\" = int:1\n[Stations\\" << name
                        << "\\Probe]\n\"Device\" = string:\"" << probe << "\"\n";
    const qzhosttest::Finished result = qzhosttest::RunToEnd(
        QZHOST_PATH, { "settings", "import", text, "--settings", m_settings }, m_folder.Path());
    return result.status == 0 ? std::string() : "status " + std::to_string(result.status) + ": " + result.err;
}

bool HostRun::Start(const HostOptions& options)
{
    // Samples reads STATION_CSV whatever options.csv says, so a run with another CSV name is not
    // seen there.
    Args args = { "run",     "--settings", m_settings, "--csv",   m_folder.File(options.csv), "--jsonl",
                  m_folder.File(STATION_JSONL), "--log-file", m_folder.File(HOST_LOG), "--verbose" };
    std::string program = QZHOST_PATH;
    if (options.stdoutFd < 0) {
        args.push_back("--quiet");
    } else {
        // The shell gives the fd to the host as its standard output and
        // becomes it, so that signals reach the host itself.
        args.insert(args.begin(), { "-c", "exec \"$0\" \"$@\" >&" + std::to_string(options.stdoutFd), QZHOST_PATH });
        // The shell takes QZHOST_PATH as $0 and "run" with all that follows as "$@", so the host
        // gets the same arguments as in a direct start.
        program = "/bin/sh";
    }
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    // Replaces the process of an earlier run, so one HostRun can be started again on the same
    // settings. Stop the earlier run first: the new object is built before the old one is
    // destroyed.
    m_process = std::make_unique<qzhosttest::ChildProcess>(program, args, m_folder.Path(), "host");
    return m_process->Started();
}

bool HostRun::StopHandledWithin(std::chrono::milliseconds limit, int& status)
{
    m_process->Signal(SIGTERM);
    const bool handled =
        qzhosttest::WaitUntil([&] { return Log().find("SIGTERM: stopping") != std::string::npos; }, limit);
    // Waits even when the log line did not come in time, so status is set in both cases.
    status = m_process->Wait();
    return handled;
}

int HostRun::Wait() { return m_process->Wait(); }

void HostRun::Signal(int signo) { m_process->Signal(signo); }

// False before the first Start, when there is no process to ask.
bool HostRun::Running()
{
    // Wait reaps a host that has ended; one still running times out at once.
    return m_process && m_process->Started() && m_process->Wait(std::chrono::milliseconds(0)) == -1;
}

int HostRun::Stop()
{
    m_process->Signal(SIGTERM);
    return m_process->Wait();
}

std::vector<Sample> HostRun::Samples() const
{
    std::vector<Sample> samples;
    std::istringstream text(qzhosttest::ReadFile(m_folder.File(STATION_CSV)));
    std::string line;
    std::getline(text, line);  // the header
    while (std::getline(text, line)) {
        const std::vector<std::string> f = qzhosttest::SplitCsvLine(line);
        if (f.size() != 7)
            continue;  // a line still being written
        Sample s;
        s.station = f[3];
        s.utc = UnixOf(f[0]);
        // One running count of seconds, so differences stay right across a week's end: week 2400,
        // second 100.5 gives 1451520100.5.
        s.gps = std::stod(f[1]) * SECONDS_PER_WEEK + std::stod(f[2]);
        s.temperature = Value(f[4]);
        s.humidity = Value(f[5]);
        s.pressure = Value(f[6]);
        samples.push_back(s);
    }
    return samples;
}

std::vector<double> HostRun::JsonGpsTimes(const std::string& station) const
{
    std::vector<double> times;
    std::istringstream text(qzhosttest::ReadFile(m_folder.File(STATION_JSONL)));
    for (std::string line; std::getline(text, line);) {
        if (!station.empty() && line.find("\"station\":\"" + station + "\"") == std::string::npos)
            continue;
        const auto week = JsonNumber(line, "gps_week");
        const auto seconds = JsonNumber(line, "gps_seconds");
        // Tests that both numbers are there, not their values, so second 0 of a week still counts.
        if (week && seconds)
            times.push_back(*week * SECONDS_PER_WEEK + *seconds);
    }
    return times;
}

std::vector<std::string> HostRun::RinexEpochs(const std::string& folder) const
{
    // A data record's epoch fills its first 20 columns (version 3).
    constexpr size_t EPOCH_COLUMNS = 20;
    std::vector<std::string> epochs;
    std::error_code error;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. The order of the files is unspecified, so callers sort before looking for
    // neighbours.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::istringstream text(qzhosttest::ReadFile(entry.path().string()));
        bool data = false;
        for (std::string line; std::getline(text, line);) {
            // The flag starts anew for each file, and the line that ends the header only sets it,
            // so epochs begin with the line after.
            if (data)
                epochs.push_back(line.substr(0, EPOCH_COLUMNS));
            else
                data = line.find("END OF HEADER") != std::string::npos;
        }
    }
    return epochs;
}

std::string HostRun::Log() const { return qzhosttest::ReadFile(m_folder.File(HOST_LOG)); }

int HostRun::LogLines(const std::vector<std::string>& words) const
{
    int count = 0;
    std::istringstream text(Log());
    for (std::string line; std::getline(text, line);) {
        // The words may stand in any order within the line; with no words at all, every line
        // counts.
        count += std::all_of(words.begin(), words.end(),
                             [&](const std::string& w) { return line.find(w) != std::string::npos; });
    }
    return count;
}

std::vector<Sample> HostRun::WaitForMore(size_t count) const
{
    std::vector<Sample> samples;
    qzhosttest::WaitUntil([&] {
        // Kept outside the condition so that a timeout still returns the last reading. That may be
        // non-empty yet hold no more than count samples, so callers who need a new one must
        // compare sizes.
        samples = Samples();
        return samples.size() > count;
    });
    return samples;
}

bool HostRun::WaitForPressure() const
{
    return qzhosttest::WaitUntil([&] {
        const std::vector<Sample> samples = Samples();
        // Only the newest sample decides; earlier ones may lack the pressure.
        return !samples.empty() && samples.back().pressure.has_value();
    });
}

std::vector<double> Repeated(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::vector<double> repeated;
    for (size_t i = 1; i < times.size(); ++i) {
        // Compares exactly, so stamps a millisecond apart are distinct. A time held three times is
        // listed twice.
        if (times[i] == times[i - 1])
            repeated.push_back(times[i]);
    }
    return repeated;
}

std::vector<double> GpsTimes(const std::vector<Sample>& samples, const std::string& station)
{
    std::vector<double> times;
    for (const Sample& s : samples)
        if (s.station == station)
            times.push_back(s.gps);
    return times;
}

int MissingIntervals(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    int missing = 0;
    // Rounding absorbs jitter: gaps of 1.02 and 2.98 intervals count as 1 and 3 and add 0 and 2. A
    // repeated time would give -1, which max turns into 0 so that it cannot hide a real gap.
    for (size_t i = 1; i < times.size(); ++i)
        missing += std::max(0, static_cast<int>(std::lround((times[i] - times[i - 1]) / INTERVAL_S)) - 1);
    return missing;
}

std::vector<double> GpsTimes(const std::vector<Sample>& samples)
{
    std::vector<double> times;
    for (const Sample& s : samples)
        times.push_back(s.gps);
    return times;
}

}  // namespace faults
