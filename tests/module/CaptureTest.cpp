// The captures in tests/captures, each replayed through a station made by
// the module's factory: the probe's bytes posted to the driver's window in
// chunks, the barometer's to its channel's window byte by byte.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleFixture.h"

using moduletest::Station;

namespace {

// A recording and its readings in order. A row of expected holds humidity and temperature for the
// probe, or the pressure alone for the barometer.
struct Capture {
    std::string name;
    std::string bytes;
    std::vector<std::vector<double>> expected;
};

// Opened as binary so that CR LF reaches the driver unchanged. A file that cannot be opened gives
// an empty string; for a missing .expected file this ends in an empty list, which the test
// reports.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Capture> Captures()
{
    std::vector<Capture> captures;
    for (const auto& entry : std::filesystem::directory_iterator(QZ_CAPTURES_DIR)) {
        // Skips the .expected files too; they are found through the name of their .bytes file.
        if (entry.path().extension() != ".bytes")
            continue;
        Capture c;
        c.name = entry.path().stem().string();
        c.bytes = ReadFile(entry.path());
        std::istringstream lines(ReadFile(std::filesystem::path(entry.path()).replace_extension(".expected")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream values(line);
            std::vector<double> row;
            // Reads numbers until the line ends or something else turns up. A line without a
            // leading number gives an empty row and is left out.
            for (double v; values >> v;)
                row.push_back(v);
            if (!row.empty())
                c.expected.push_back(row);
        }
        captures.push_back(c);
    }
    // A directory is listed in no fixed order, so sorting keeps the order of the tests the same
    // from run to run.
    std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) { return a.name < b.name; });
    return captures;
}

bool IsProbe(const Capture& c) { return c.name.rfind("hmp243-", 0) == 0; }

void Post(HWND window, const std::string& bytes)
{
    ASSERT_TRUE(::PostMessageA(window, WM_DRIVER_DATA, reinterpret_cast<WPARAM>(moduletest::Chunk(bytes)),
                               static_cast<LPARAM>(bytes.size())));
}

class CaptureTest : public ::testing::TestWithParam<Capture> {};

TEST_P(CaptureTest, ReplayGivesTheExpectedReadings)
{
    const Capture& c = GetParam();
    ASSERT_TRUE(IsProbe(c) || c.name.rfind("ptb220-", 0) == 0) << "a capture is named after its instrument";
    ASSERT_FALSE(c.expected.empty()) << c.name << ".expected";
    Station s;
    std::vector<std::vector<double>> got;
    if (IsProbe(c)) {
        // In pieces of a few sizes, as a connection hands them over; each
        // line is asked for, as a poll asks for one answer.
        for (size_t piece : { c.bytes.size(), size_t(1), size_t(7), size_t(64) }) {
            s.target.samples.clear();
            for (size_t line = 0; line < c.bytes.size();) {
                // A last line without a line feed runs to the end of the capture.
                const size_t feed = c.bytes.find('\n', line);
                const size_t end = feed == std::string::npos ? c.bytes.size() : feed + 1;
                CWeatherHMPProbe::Ask(s.driver());
                // The min stops a piece at the end of its line, so no byte of the next answer
                // arrives before that answer is asked for.
                for (size_t at = line; at < end; at += piece)
                    Post(s.driver().GetSafeHwnd(), c.bytes.substr(at, std::min(piece, end - at)));
                qzwin::RunUntilIdle();
                line = end;
            }
            std::vector<std::vector<double>> samples;
            for (const auto& sample : s.target.samples)
                samples.push_back({ sample.humidity, sample.temperature });
            if (piece == c.bytes.size())
                got = samples;
            else
                EXPECT_EQ(samples, got) << "in pieces of " << piece;
        }
    } else {
        // Each reading is told apart by the time it was stored at.
        CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
        double storedAt = CWeatherHMPProbe::PressureTime(s.driver());
        for (size_t at = 0; at < c.bytes.size(); ++at) {
            // Byte 0 comes at 1000.0, byte 1 at 1001.0 and so on. A changed PressureTime therefore
            // shows a new reading even when the pressure is the same as before.
            s.target.clock.now = 1000.0 + static_cast<double>(at);
            CWeatherPTBProbe::Ask(channel);
            Post(channel.GetSafeHwnd(), c.bytes.substr(at, 1));
            qzwin::RunUntilIdle();
            if (CWeatherHMPProbe::PressureTime(s.driver()) != storedAt) {
                storedAt = CWeatherHMPProbe::PressureTime(s.driver());
                got.push_back({ CWeatherHMPProbe::Pressure(s.driver()) });
            }
        }
    }
    // Ends the test on a mismatch, since the loop below indexes both lists by the same numbers.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), c.expected[i].size()) << c.name << " line " << i + 1;
        for (size_t k = 0; k < got[i].size(); ++k)
            EXPECT_DOUBLE_EQ(got[i][k], c.expected[i][k]) << c.name << " line " << i + 1;
    }
}

// Captures() runs while the tests are being registered, before any of them starts. The test names
// may not contain hyphens, so "hmp243-x" is shown as "hmp243_x".
INSTANTIATE_TEST_SUITE_P(Captures, CaptureTest, ::testing::ValuesIn(Captures()),
                         [](const ::testing::TestParamInfo<Capture>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
