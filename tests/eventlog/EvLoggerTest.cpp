/*
 * Checks the event logger through the plain callback that receives what it prints. Two callbacks
 * append each text and kind to their own list under one mutex and return different numbers, so a
 * test can tell from Print's result or from the lists which one was reached. The fixture empties
 * both lists before a test, remembers the loggers the test creates, deletes them afterwards and
 * then compares the logger count with the one it found at the start. Since loggers are shared by
 * name, a test that deletes one itself also takes it out of the fixture's set.
 */
#include <cstdio>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventlog/EvLogger.h"
#include "host_sdk/ATimeServer.h"

namespace {

struct Entry {
    std::string text;
    unsigned long kind;
};

// The callback is a plain function, so what it hears goes to one place.
std::mutex g_lock;
std::vector<Entry> g_first;
std::vector<Entry> g_second;

int First(const char* text, unsigned long kind)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_first.push_back({text, kind});
    // Print hands the callback's result back to its caller, so 7 marks this callback and 9 the
    // other.
    return 7;
}

int Second(const char* text, unsigned long kind)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_second.push_back({text, kind});
    return 9;
}

class FixedTime : public ATimeServer {
public:
    double GetTime() override { return 1234.5; }
};

class EvLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_first.clear();
        g_second.clear();
        // Tests compare with this count, so loggers that exist before a test do not disturb them.
        m_nBefore = CEvLogger::Count();
    }
    void TearDown() override
    {
        for (CEvLogger* logger : m_created) {
            CEvLogger::Delete(logger);
        }
        EXPECT_EQ(CEvLogger::Count(), m_nBefore);
    }
    CEvLogger* Create(const char* name, CEvLogger::Callback callback, bool echo = false,
        ATimeServer* timeServer = nullptr)
    {
        CEvLogger* logger = CEvLogger::Create(name, callback, timeServer, echo);
        // A second Create of the same name returns the same pointer; the set holds it once, so
        // TearDown deletes it once.
        m_created.insert(logger);
        return logger;
    }
    void Forget(CEvLogger* logger) { m_created.erase(logger); }

    int m_nBefore = 0;
    std::set<CEvLogger*> m_created;
};

TEST_F(EvLoggerTest, SameNameGivesTheSameLoggerWithTheLatestCallback)
{
    CEvLogger* a = Create("station", First);
    CEvLogger* b = Create("station", nullptr);
    CEvLogger* other = Create("other", Second);

    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_STREQ(a->GetName(), "station");
    // Three Create calls have made two loggers.
    EXPECT_EQ(CEvLogger::Count(), m_nBefore + 2);
    EXPECT_EQ(b->Print(AEvLogger::Information, "kept"), 7);  // a null callback keeps the old one

    EXPECT_EQ(Create("station", Second), a);
    EXPECT_EQ(a->Print(AEvLogger::Information, "moved"), 9);
    // One entry in each list shows that a new callback replaces the old one and is not added to
    // it.
    ASSERT_EQ(g_first.size(), 1u);
    EXPECT_EQ(g_first[0].text, "kept");
    ASSERT_EQ(g_second.size(), 1u);
    EXPECT_EQ(g_second[0].text, "moved");
}

TEST_F(EvLoggerTest, DeleteEndsTheLoggerForEveryHolder)
{
    CEvLogger* a = Create("shared", First);
    CEvLogger* b = Create("shared", nullptr);
    ASSERT_EQ(a, b);

    CEvLogger::Delete(a);
    CEvLogger::Delete(b);  // the second holder's Delete finds nothing left
    CEvLogger::Delete(nullptr);
    // This has to come before the next Create. If the new logger got the same address, forgetting
    // it afterwards would drop the live logger from the set and TearDown would leave it behind.
    Forget(a);
    EXPECT_EQ(CEvLogger::Count(), m_nBefore);

    // A new logger of that name starts afresh, without the old callback.
    CEvLogger* fresh = Create("shared", nullptr);
    // With no callback to ask, Print returns 0.
    EXPECT_EQ(fresh->Print(AEvLogger::Failure, "nobody hears this"), 0);
    EXPECT_TRUE(g_first.empty());
}

struct KindCase {
    AEvLogger::ELogType type;
    unsigned long kind;
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << "type " << static_cast<int>(c.type) << " -> kind " << c.kind;
}

class EvLoggerKindTest : public EvLoggerTest, public ::testing::WithParamInterface<KindCase> {
};

TEST_P(EvLoggerKindTest, TypeMapsToItsKind)
{
    CEvLogger* logger = Create("kinds", First);
    logger->Print(GetParam().type, "reading %d", 3);

    ASSERT_EQ(g_first.size(), 1u);
    EXPECT_EQ(g_first[0].text, "reading 3");
    EXPECT_EQ(g_first[0].kind, GetParam().kind);
}

// The type's number forms the test name, so the four types need different numbers; gtest refuses
// duplicate names.
INSTANTIATE_TEST_SUITE_P(EvLogger, EvLoggerKindTest,
    ::testing::Values(KindCase{AEvLogger::Failure, 0xFF}, KindCase{AEvLogger::Warning, 0xFF00},
        KindCase{AEvLogger::Success, EVLOG_KIND_SUCCESS}, KindCase{AEvLogger::Information, EVLOG_KIND_INFORMATION}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return "type_" + std::to_string(static_cast<int>(info.param.type)); });

TEST_F(EvLoggerTest, LongTextIsCutAtTheBound)
{
    CEvLogger* logger = Create("long", First);
    const std::string longText(3 * EVLOG_MAX_TEXT, 'w');
    // Three times the bound is cut to exactly EVLOG_MAX_TEXT characters. The second call shows
    // that a text of just that length passes whole, so the bound does not include a terminator.
    logger->Print(AEvLogger::Warning, "%s", longText.c_str());
    logger->Print(AEvLogger::Warning, "%s", longText.substr(0, EVLOG_MAX_TEXT).c_str());

    ASSERT_EQ(g_first.size(), 2u);
    EXPECT_EQ(g_first[0].text, longText.substr(0, EVLOG_MAX_TEXT));
    EXPECT_EQ(g_first[1].text, g_first[0].text);
}

TEST_F(EvLoggerTest, ArgumentTextIsNeverReadAsAFormat)
{
    CEvLogger* logger = Create("plain", First);
    // The format is applied once. If the finished text were formatted again, %s and %d would read
    // arguments that were not passed and %n would write through one.
    logger->Print(AEvLogger::Success, "%s", "Initialization (%s) 100% done %n %d");

    ASSERT_EQ(g_first.size(), 1u);
    EXPECT_EQ(g_first[0].text, "Initialization (%s) 100% done %n %d");
}

TEST_F(EvLoggerTest, EchoWritesTheTextToStandardError)
{
    FixedTime clock;
    CEvLogger* logger = Create("echoed", First, true, &clock);

    ::testing::internal::CaptureStderr();
    logger->Print(AEvLogger::Information, "%s", "probe answered");
    const std::string echoed = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(echoed.find("probe answered"), std::string::npos);
    // The callback hears the text as well: the echo comes on top of it and does not replace it.
    ASSERT_EQ(g_first.size(), 1u);
    EXPECT_EQ(g_first[0].text, "probe answered");
}

TEST_F(EvLoggerTest, ConcurrentPrintsGiveWholeTexts)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    constexpr std::size_t kPayload = 300;
    CEvLogger* logger = Create("busy", First);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([logger, t] {
            const std::string payload(kPayload, static_cast<char>('a' + t));
            for (int line = 0; line < kLines; ++line) {
                // Each text names its thread and line, such as 2:17:ccc..., so the 4 x 500 = 2000
                // texts all differ, and a mixed or cut one matches none of those expected.
                logger->Print(AEvLogger::Information, "%d:%d:%s", t, line, payload.c_str());
            }
        });
    }
    // After the joins no thread calls First any more, so g_first can be read without the lock.
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int line = 0; line < kLines; ++line) {
            expected.insert(std::to_string(t) + ":" + std::to_string(line) + ":" +
                std::string(kPayload, static_cast<char>('a' + t)));
        }
    }
    std::set<std::string> heard;
    for (const Entry& entry : g_first) {
        heard.insert(entry.text);
    }
    // A set hides repeats, so the number heard is compared first. The order in which the threads'
    // texts arrive is left open.
    EXPECT_EQ(g_first.size(), expected.size());
    EXPECT_TRUE(heard == expected);
}

}  // namespace
