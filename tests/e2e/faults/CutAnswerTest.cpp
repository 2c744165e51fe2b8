// A probe pulled out halfway through an answer: the part that the host has
// read must not join the first answer of the probe that comes back under
// the same link.
#include <algorithm>
#include <mutex>
#include <ostream>

#include <gtest/gtest.h>

#include "HostRun.h"
#include "PtyInstrument.h"
#include "sim/Formats.h"

namespace faults {
namespace {

constexpr int CUT_POLL = 3;
constexpr int POLLS_AFTER = 3;
constexpr int CUT_VALUES = 100;  // values that no whole answer has
constexpr const char* LINE_END = "\r\n";

std::string Answer(int n) { return sim::FormatHmp243(10.0 + 0.5 * n, -10.0 + 0.5 * n) + LINE_END; }

struct CutCase {
    const char* name;
    size_t cutAt;  // bytes of the answer that go out before the loss
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class CutAnswer : public testing::TestWithParam<CutCase> {
protected:
    Folder m_folder;
    HostRun m_host{ m_folder };
};

TEST_P(CutAnswer, PartBeforeTheLossMakesNoSample)
{
    const size_t cutAt = GetParam().cutAt;
    const std::string link = m_folder.File("usb-probe");
    std::mutex lock;
    std::vector<std::string> sent;
    int answers = 0;
    auto whole = [&](int) {
        std::lock_guard<std::mutex> g(lock);
        sent.push_back(Answer(++answers));
        return sent.back();
    };
    auto first = std::make_unique<PtyInstrument>(link, [&](int poll) {
        return poll == CUT_POLL ? Answer(CUT_VALUES).substr(0, cutAt) : whole(poll);
    });
    ASSERT_TRUE(first->Ok());
    ASSERT_EQ(m_host.AddStation("C", link, ""), "");
    ASSERT_TRUE(m_host.Start());
    ASSERT_TRUE(qzhosttest::WaitUntil([&] { return first->Polls() >= CUT_POLL && first->Drained(); }))
        << m_host.Log();
    first.reset();
    PtyInstrument second(link, whole);
    ASSERT_TRUE(second.Ok());
    ASSERT_TRUE(qzhosttest::WaitUntil([&] { return second.Polls() > POLLS_AFTER; })) << m_host.Log();
    // Until the last answer's sample is written, or it never is.
    auto sentCount = [&] {
        std::lock_guard<std::mutex> g(lock);
        return sent.size();
    };
    qzhosttest::WaitUntil([&] { return m_host.Samples().size() >= sentCount(); });
    EXPECT_EQ(m_host.Stop(), 0) << m_host.Log();

    const std::vector<Sample> samples = m_host.Samples();
    const std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(samples.size(), sent.size());
    for (const Sample& s : samples) {
        const std::string got =
            sim::FormatHmp243(s.humidity.value_or(-1.0), s.temperature.value_or(-1.0)) + LINE_END;
        EXPECT_NE(std::find(sent.begin(), sent.end(), got), sent.end()) << "a sample of no whole answer: " << got;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutAnswer,
                         testing::Values(CutCase{ "WithinTheTemperature", 17 },  // "RH= 60.0 %RH T= 4"
                                         CutCase{ "BeforeTheLineFeed", 24 }),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace faults
