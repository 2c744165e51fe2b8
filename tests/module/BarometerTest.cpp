// The barometer channel: its line rule, the poll, and starts that fail.
#include "ModuleFixture.h"
#include "streams/DriverData.h"
#include "driverloader/Driver.h"
#include "kernel/Registry.h"

using moduletest::Station;

namespace {

// In chunks no larger than a connection hands over.
void FeedChannel(CWeatherPTB& channel, const std::string& bytes)
{
    // Steps by CHUNK_MAX_BYTES, and substr shortens the last piece, so an empty string hands over
    // nothing. OnReceive is called directly rather than through the message queue, so there is
    // nothing left to pump when this returns.
    for (size_t at = 0; at < bytes.size(); at += CHUNK_MAX_BYTES) {
        const std::string chunk = bytes.substr(at, CHUNK_MAX_BYTES);
        channel.OnReceive(moduletest::Chunk(chunk), static_cast<int>(chunk.size()), 0);
    }
}

// One answer and what the channel should make of it. The name becomes part of the test's name, so
// it may hold letters, digits and underscores but no blanks or hyphens.
struct AnswerCase {
    const char* name;
    std::string bytes;
    // When false, pressure is not looked at and the driver must still hold INVALID_VALUE.
    bool reads;
    double pressure;
};

class BarometerAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(BarometerAnswerTest, ReadsTheFirstNumberOfACompleteLine)
{
    const AnswerCase& c = GetParam();
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    // The clock is set before the bytes go in, because the reading is stamped with the time at
    // which its line is complete.
    s.target.clock.now = 42.0;
    CWeatherPTBProbe::Ask(channel);
    FeedChannel(channel, c.bytes);
    if (c.reads) {
        EXPECT_DOUBLE_EQ(CWeatherHMPProbe::Pressure(s.driver()), c.pressure);
        EXPECT_EQ(CWeatherHMPProbe::PressureTime(s.driver()), 42.0);
    } else {
        // A new driver starts with INVALID_VALUE, so finding it here means that the refused line
        // stored nothing.
        EXPECT_EQ(CWeatherHMPProbe::Pressure(s.driver()), INVALID_VALUE);
    }
}

// A line needs a line feed and at least 12 characters, CR and LF included: "1013.2 hPa\r\n" is 6 +
// 4 + 2 = 12 and just passes. The prompt and echo ">SEND\r\n" have 7, so their line feed ends
// nothing and the number behind them is still the first. The "nan", "inf" and "1e999" answers are
// padded to 14, so it is the value and not the length that gets them refused. A hex float counts
// when it is finite: 0x1p3 is 1 * 2^3 = 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarometerAnswerTest,
    ::testing::Values(AnswerCase{ "FactoryAnswer", "1013.25 hPa \r\n", true, 1013.25 },
                      AnswerCase{ "BelowThousand", " 992.60 hPa \r\n", true, 992.60 },
                      AnswerCase{ "StarsAfterNumber", "1020.30 hPa **.* hPa *\r\n", true, 1020.30 },
                      AnswerCase{ "TwoNumbers", "1020.30 hPa 1.2 hPa 2\r\n", true, 1020.30 },
                      AnswerCase{ "ExactlyTwelve", "1013.2 hPa\r\n", true, 1013.2 },
                      AnswerCase{ "LineOfStars", "****.** hPa \r\n", false, 0 },
                      AnswerCase{ "PromptAndEchoFirst", ">SEND\r\n1013.25 hPa \r\n", true, 1013.25 },
                      AnswerCase{ "LettersOnly", " hPa hPa hPa hPa\r\n", false, 0 },
                      AnswerCase{ "NoLineFeed", "1013.25 hPa \r", false, 0 },
                      // Line noise that "%lf" reads as a number that is none.
                      AnswerCase{ "NotANumber", " nan hPa    \r\n", false, 0 },
                      AnswerCase{ "Infinity", " inf hPa    \r\n", false, 0 },
                      AnswerCase{ "HexFloatOverflow", " 0x1p99999 hPa\r\n", false, 0 },
                      AnswerCase{ "DecimalOverflow", "1e999 hPa   \r\n", false, 0 },
                      AnswerCase{ "FiniteHexFloatKept", " 0x1p3 hPa  \r\n", true, 8.0 }),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// A line feed that comes too early stays in the line, and the next answer is added behind it. The
// two pieces of 11 make a line of 22 characters whose first number is 1001.5, so 1002.5 is never
// stored.
TEST(BarometerTest, ShortAnswersJoinAndTheOlderNumberCounts)
{
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    CWeatherPTBProbe::Ask(channel);
    FeedChannel(channel, "1001.5 hP\r\n");  // 11 characters: not yet a line
    EXPECT_EQ(CWeatherHMPProbe::Pressure(s.driver()), INVALID_VALUE);
    FeedChannel(channel, "1002.5 hP\r\n");
    EXPECT_DOUBLE_EQ(CWeatherHMPProbe::Pressure(s.driver()), 1001.5);
}

TEST(BarometerTest, ALongLineIsClosedAtTheBufferAndNothingSpills)
{
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    // 6 + 400 + 2 = 408 bytes with the number in front, so the number is in the line wherever the
    // buffer closes it. The blanks left over hold no number that could replace 1005.5.
    const std::string longLine = "1005.5" + std::string(400, ' ') + "\r\n";
    CWeatherPTBProbe::Ask(channel);
    FeedChannel(channel, longLine);
    EXPECT_DOUBLE_EQ(CWeatherHMPProbe::Pressure(s.driver()), 1005.5);
    EXPECT_LE(CWeatherPTBProbe::LineLen(channel), PTB_LINE_MAX);
    // Another 10001 bytes without a pause: the line length must stop at its limit, and both ring
    // indices must wrap and stay below RING_SIZE.
    FeedChannel(channel, std::string(10000, '7') + "\n");
    EXPECT_LE(CWeatherPTBProbe::LineLen(channel), PTB_LINE_MAX);
    EXPECT_LT(CWeatherPTBProbe::Read(channel), RING_SIZE);
    EXPECT_LT(CWeatherPTBProbe::Write(channel), RING_SIZE);
}

TEST(BarometerTest, PollsOnItsOwnLastPollAndSendsNothingWithoutSender)
{
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    s.target.clock.now = 99.6;
    CWeatherPTBProbe::Tick(channel);
    // No connection was started, so there is no sender, yet the tick still notes the time of the
    // poll. The driver's own last poll stays at 0.0, since the two are kept apart.
    EXPECT_DOUBLE_EQ(CWeatherPTBProbe::LastPoll(channel), 99.6);
    EXPECT_DOUBLE_EQ(CWeatherHMPProbe::LastPoll(s.driver()), 0.0);
    // Without a target the driver's time is 0.0. The tick that follows must not store that over
    // 99.6.
    s.station->SetTarget(nullptr);
    CWeatherPTBProbe::Tick(channel);
    EXPECT_DOUBLE_EQ(CWeatherPTBProbe::LastPoll(channel), 99.6);
}

TEST(BarometerTest, StartWithoutAConnectionFailsLogsAndKeepsOnlyTheClient)
{
    Station s;
    s.station->LoadSettings("Stations\\NoBarometer");
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    // Counted after LoadSettings, so that the one new entry expected below can come from Start
    // alone.
    const size_t logged = s.host.logOutput.Entries().size();
    EXPECT_FALSE(channel.Start());
    EXPECT_FALSE(CWeatherPTBProbe::Started(channel));
    // The client made for the attempt outlives the failure; it is Stop, further down, that gets
    // rid of it.
    EXPECT_NE(CWeatherPTBProbe::Client(channel), nullptr);
    EXPECT_EQ(CWeatherPTBProbe::Timer(channel), 0u);
    const auto entries = s.host.logOutput.Entries();
    // An assertion that ends the test, because back() on an empty list would be undefined.
    ASSERT_EQ(entries.size(), logged + 1);
    EXPECT_EQ(entries.back().operation, 5);
    EXPECT_EQ(entries.back().text, "Initialization of barometer driver for Vaisala PTB220 failed.");
    channel.Stop();
    EXPECT_EQ(CWeatherPTBProbe::Client(channel), nullptr);
}

// The connection's I/O thread may have posted an answer just before the
// stop: it is freed unread, so no reading comes after the stop.
TEST(BarometerTest, AnAnswerQueuedBeforeTheStopIsNotRead)
{
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    const std::string answer = "1013.25 hPa \r\n";
    // Posted instead of passed to OnReceive, so the chunk is still waiting in the queue when Stop
    // runs.
    ASSERT_TRUE(::PostMessageA(channel.GetSafeHwnd(), WM_DRIVER_DATA, reinterpret_cast<WPARAM>(moduletest::Chunk(answer)),
                               static_cast<LPARAM>(answer.size())));
    channel.Stop();
    // Pumps the queue after the stop, which would deliver the chunk if it were still there.
    qzwin::RunUntilIdle();
    EXPECT_EQ(CWeatherHMPProbe::Pressure(s.driver()), INVALID_VALUE);
}

// A device pulled out mid-answer: the piece before the loss must not join
// the first answer after the return (" 9" and " 903.00 hPa" would read 9).
TEST(BarometerTest, ALineCutByALossIsDroppedWhenTheConnectionReports)
{
    struct Case {
        int report;
        double expected;
    };
    // A loss and a return both drop the " 9" held so far, which leaves 903.0. An overflow report
    // keeps it, so the line becomes " 9 903.00 hPa" and its first number is 9.
    for (const Case c : { Case{ CDriver::REPORT_LOST, 903.0 }, Case{ CDriver::REPORT_BACK, 903.0 },
                          Case{ CDriver::REPORT_OVERFLOW, 9.0 } }) {
        SCOPED_TRACE(c.report);
        Station s;
        CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
        CWeatherPTBProbe::Ask(channel);
        // Two bytes without a line feed stay in the unfinished line.
        channel.OnReceive(moduletest::Chunk(" 9"), 2, 0);
        // Told on the I/O thread; the bytes after it were posted later.
        CWeatherPTBProbe::LinkWatch(channel).Error(nullptr, c.report, "report");
        // 14 characters, enough for a line of its own once the cut piece is gone.
        const std::string answer = " 903.00 hPa \r\n";
        ASSERT_TRUE(::PostMessageA(channel.GetSafeHwnd(), WM_DRIVER_DATA,
                                   reinterpret_cast<WPARAM>(moduletest::Chunk(answer)),
                                   static_cast<LPARAM>(answer.size())));
        qzwin::RunUntilIdle();
        EXPECT_DOUBLE_EQ(CWeatherHMPProbe::Pressure(s.driver()), c.expected);
    }
}

TEST(BarometerTest, StopOnAChannelThatNeverRanIsHarmless)
{
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    // The first call meets a channel that was never started, the second one that has just been
    // stopped.
    channel.Stop();
    channel.Stop();
    EXPECT_FALSE(CWeatherPTBProbe::Started(channel));
}

}  // namespace

namespace {

// The channel object is there for every station; its ring only once it has
// bytes to hold or a barometer to start.
TEST(BarometerTest, ARingIsMadeOnlyForBytesOrAStart)
{
    Station s;
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    EXPECT_FALSE(CWeatherPTBProbe::HasRing(channel));
    CWeatherPTBProbe::Ask(channel);
    // The length is given by hand and must match the text: 1 + 7 + 4 + 2 = 14.
    channel.OnReceive(moduletest::Chunk(" 1013.25 hPa\r\n"), 14, 0);
    EXPECT_TRUE(CWeatherPTBProbe::HasRing(channel));
    // The new ring is filled from index 0, so the write index equals the number of bytes received.
    EXPECT_EQ(CWeatherPTBProbe::Write(channel), 14);
    EXPECT_DOUBLE_EQ(CWeatherHMPProbe::Pressure(s.driver()), 1013.25);
}

}  // namespace
