/*
 * Runs the simulators and qzhost as child processes in a temporary folder and parses what the
 * sinks wrote into rows that tests can compare. Commands and hosts share one settings store, so a
 * station added through Qz is there for a host started later. The simulator helpers wait for a
 * ready message, while StartHost returns without waiting for output, so callers wait on rows or
 * log text. Sink lines of the wrong shape are recorded as test failures and skipped.
 */
#include "RunFixture.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

namespace e2erun {

namespace {

constexpr size_t RINEX_EPOCH_WIDTH = 20;  // 1X,I4.4,5(1X,I2)
constexpr size_t RINEX_VALUE_WIDTH = 7;   // F7.1
constexpr int SECONDS_PER_HOUR = 3600;
constexpr int SECONDS_PER_MINUTE = 60;

// The text after "name": up to the next comma or brace, quotes removed.
std::string JsonValue(const std::string& line, const std::string& name)
{
    // The quotes and colon belong to the key, so a name cannot match inside a longer one. An
    // absent name gives an empty string, which Number takes as missing but std::stoi and std::stod
    // throw on.
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    size_t begin = at + key.size();
    size_t end = line.find_first_of(",}", begin);
    std::string value = line.substr(begin, end - begin);
    if (value.size() >= 2 && value.front() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

std::optional<double> Number(const std::string& text)
{
    // Tested before std::stod, which throws on text without a number: an empty CSV field, a JSON
    // null and a blank RINEX column all end as no value.
    if (text.empty() || text == "null" || text.find_first_not_of(' ') == std::string::npos)
        return std::nullopt;
    return std::stod(text);
}

}  // namespace

std::vector<std::string> WholeLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    return lines;
}

std::vector<Row> ReadCsv(const std::string& path)
{
    std::vector<Row> rows;
    const std::vector<std::string> lines = WholeLines(qzhosttest::ReadFile(path));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = qzhosttest::SplitCsvLine(lines[i]);
        if (f.size() != 7) {
            ADD_FAILURE() << path << ": not a sample: " << lines[i];
            continue;
        }
        rows.push_back({ f[0], std::stoi(f[1]), std::stod(f[2]), f[3], std::stod(f[4]), std::stod(f[5]), Number(f[6]) });
    }
    return rows;
}

std::vector<Row> ReadJsonl(const std::string& path)
{
    std::vector<Row> rows;
    for (const std::string& line : WholeLines(qzhosttest::ReadFile(path))) {
        if (line.empty() || line.front() != '{' || line.back() != '}') {
            ADD_FAILURE() << path << ": not a JSON object: " << line;
            continue;
        }
        rows.push_back({ JsonValue(line, "utc"), std::stoi(JsonValue(line, "gps_week")),
                         std::stod(JsonValue(line, "gps_seconds")), JsonValue(line, "station"),
                         std::stod(JsonValue(line, "temperature_c")), std::stod(JsonValue(line, "humidity_percent")),
                         Number(JsonValue(line, "pressure_hpa")) });
    }
    return rows;
}

std::vector<Row> OfStation(const std::vector<Row>& rows, const std::string& station)
{
    std::vector<Row> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept),
                 [&](const Row& row) { return row.station == station; });
    return kept;
}

std::vector<RinexRecord> ReadRinex(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().string());
    // directory_iterator gives no fixed order, and tests compare the records with CSV rows by
    // index.
    std::sort(files.begin(), files.end());
    std::vector<RinexRecord> records;
    for (const std::string& file : files) {
        // Reset for each file, since each has its own header; the END OF HEADER line itself is
        // skipped too.
        bool inData = false;
        for (const std::string& line : WholeLines(qzhosttest::ReadFile(file))) {
            if (!inData) {
                inData = line.find("END OF HEADER") != std::string::npos;
                continue;
            }
            int year, month, day, hour, minute, second;
            // An epoch and three values need 20 + 3 * 7 = 41 columns; the length test keeps the
            // substr calls below in range.
            if (line.size() < RINEX_EPOCH_WIDTH + 3 * RINEX_VALUE_WIDTH ||
                std::sscanf(line.c_str(), "%d %d %d %d %d %d", &year, &month, &day, &hour, &minute, &second) != 6) {
                ADD_FAILURE() << file << ": not a data record: " << line;
                continue;
            }
            // Value 1 is the seven characters from offset 27. Values are taken by position as
            // pressure, temperature and humidity, whatever types the header lists.
            auto value = [&](int i) { return line.substr(RINEX_EPOCH_WIDTH + i * RINEX_VALUE_WIDTH, RINEX_VALUE_WIDTH); };
            records.push_back({ hour * SECONDS_PER_HOUR + minute * SECONDS_PER_MINUTE + second, Number(value(0)),
                                std::stod(value(1)), std::stod(value(2)) });
        }
    }
    return records;
}

void RunTest::SetUp()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qz-e2e-run-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
    m_settings = Path("settings.db");
}

void RunTest::TearDown()
{
    // Left behind when a test failed, for its logs.
    if (!HasFailure())
        std::filesystem::remove_all(m_folder);
    else
        std::printf("outputs kept in %s\n", m_folder.c_str());
}

Finished RunTest::Qz(Args args)
{
    args.push_back("--settings");
    args.push_back(m_settings);
    return qzhosttest::RunToEnd(QZHOST_PATH, args, m_folder);
}

Sim RunTest::StartPtySim(const std::string& model, const std::string& name, Args options)
{
    Sim sim;
    sim.link = Path(name);
    Args args = { model, "--pty", sim.link };
    args.insert(args.end(), options.begin(), options.end());
    sim.process = std::make_unique<ChildProcess>(INSTRUMENT_SIM_PATH, args, m_folder, name + "-sim");
    // EXPECT and not ASSERT, because ASSERT can only leave a function that returns void. On a
    // timeout the Sim is still returned and the test goes on as failed.
    EXPECT_TRUE(WaitUntil([&] { return sim.process->Out().find(" ready on ") != std::string::npos; }))
        << name << ": " << sim.process->Err();
    return sim;
}

Sim RunTest::StartTcpSim(const std::string& model, int port, Args options, const std::string& name)
{
    Sim sim;
    Args args = { model, "--tcp", std::to_string(port) };
    args.insert(args.end(), options.begin(), options.end());
    sim.process = std::make_unique<ChildProcess>(INSTRUMENT_SIM_PATH, args, m_folder, name);
    const std::regex ready("ready on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    // The match points into this string, so it must outlive the lambda and stay unchanged until
    // the port is read.
    std::string out;
    EXPECT_TRUE(WaitUntil([&] {
        out = sim.process->Out();
        return std::regex_search(out, match, ready);
    })) << name << ": " << sim.process->Err();
    if (!match.empty())
        sim.port = std::stoi(match[1].str());
    return sim;
}

std::unique_ptr<ChildProcess> RunTest::StartHost(Args options, const std::string& name)
{
    Args args = { "run", "--settings", m_settings, "--verbose", "--quiet" };
    args.insert(args.end(), options.begin(), options.end());
    auto host = std::make_unique<ChildProcess>(QZHOST_PATH, args, m_folder, name);
    EXPECT_TRUE(host->Started());
    return host;
}

void RunTest::StopHost(ChildProcess& host, int signo, bool errorsExpected, int expectedStatus)
{
    host.Signal(signo);
    // The log is read only after the host has ended, so that what it writes while stopping is
    // checked too.
    const int status = host.Wait();
    const std::string err = host.Err();
    EXPECT_EQ(status, expectedStatus) << err;
    // For example, "records sample: 12 made, 12 ended" passes, while 11 ended would fail.
    const std::regex counts("records (\\w+): ([0-9]+) made, ([0-9]+) ended");
    size_t kinds = 0;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), counts); it != std::sregex_iterator(); ++it) {
        ++kinds;
        EXPECT_EQ((*it)[2].str(), (*it)[3].str()) << (*it)[0].str();
    }
    // Without this the loop above would pass on a log that holds no counts at all.
    EXPECT_GE(kinds, 1u) << "no record counts reported:\n" << err;
    if (expectedStatus == 0) {
        EXPECT_NE(err.find("stopped cleanly"), std::string::npos) << err;
    }
    if (!errorsExpected) {
        EXPECT_EQ(err.find(" error: "), std::string::npos) << err;
    }
}

bool RunTest::WaitForRows(const std::string& path, const std::string& station, size_t count)
{
    // Each try reads the whole file again. A row still being written has no line feed yet, so it
    // is neither counted nor reported as a bad sample.
    return WaitUntil([&] { return OfStation(ReadCsv(path), station).size() >= count; });
}

size_t RunTest::Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // The search resumes after the part just found, so overlaps are not counted: "aa" is in "aaaa"
    // twice. The part must not be empty, or the search would not advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace e2erun
