// A folder and a settings store of the test's own, instrument-sim on ptys
// or TCP, qzhost run on them, and the samples read back from its sinks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace e2erun {

using Args = std::vector<std::string>;
using qzhosttest::ChildProcess;
using qzhosttest::Finished;
using qzhosttest::WaitUntil;

// One sample as a sink wrote it; the pressure is empty when missing.
struct Row {
    std::string utc;
    int week = 0;
    double gpsSeconds = 0.0;
    std::string station;
    double temperature = 0.0;
    double humidity = 0.0;
    std::optional<double> pressure;
};

// Whole lines only: a last line without its line feed is left out, so a
// file being written can be read at any moment.
std::vector<std::string> WholeLines(const std::string& text);
// The CSV rows below the header.
std::vector<Row> ReadCsv(const std::string& path);
std::vector<Row> ReadJsonl(const std::string& path);
std::vector<Row> OfStation(const std::vector<Row>& rows, const std::string& station);

// A RINEX data record: GPS time of day in whole seconds and the values.
struct RinexRecord {
    int secondOfDay = 0;
    std::optional<double> pressure;
    double temperature = 0.0;
    double humidity = 0.0;
};
// The records of every file in folder, in name order.
std::vector<RinexRecord> ReadRinex(const std::string& folder);

// A running instrument-sim; where it listens.
struct Sim {
    std::unique_ptr<ChildProcess> process;
    std::string link;  // the pty's link, for --pty
    int port = -1;     // for --tcp
};

class RunTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    // A qzhost command on the test's settings store, run to its end.
    Finished Qz(Args args);
    // instrument-sim on a pty linked at Path(name), ready when returned.
    Sim StartPtySim(const std::string& model, const std::string& name, Args options);
    // instrument-sim on a TCP port of 127.0.0.1; port 0 lets it pick one.
    Sim StartTcpSim(const std::string& model, int port, Args options, const std::string& name);
    // qzhost run with --verbose and the given sinks and options.
    std::unique_ptr<ChildProcess> StartHost(Args options, const std::string& name = "host");
    // Signals the host and checks its end: the exit status, every record
    // made also ended, and no error logged unless errorsExpected.
    void StopHost(ChildProcess& host, int signo, bool errorsExpected = false, int expectedStatus = 0);

    // Waits until the CSV at path has at least count rows of station.
    bool WaitForRows(const std::string& path, const std::string& station, size_t count);
    static size_t Count(const std::string& text, const std::string& part);

    std::string m_folder;
    std::string m_settings;
    int m_sims = 0;
};

}  // namespace e2erun
