/*
 * Runs sim::PendingOutput against a plain multimap filled from a second model with the same
 * options, and compares what has come out after each 3 ms step. Both models get the same bytes in
 * the same order, which keeps their seeded choices alike; a feed given to only one of them would
 * make the two drift apart. Time is a value passed in, so nothing sleeps. A separate test covers
 * emptying the queue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "sim/Hmp243Model.h"
#include "sim/PendingOutput.h"
#include "sim/Ptb220Model.h"

namespace {

using Clock = sim::PendingOutput::Clock;
using std::chrono::milliseconds;

// The name becomes part of the generated test name, so it may hold only letters, digits and
// underscores.
struct KnobCase {
    const char* name;
    sim::ModelOptions options;
};

sim::ModelOptions With(bool echo, bool split, double garbage, double drop, double stars)
{
    sim::ModelOptions o;
    o.seed = 7;
    o.echo = echo;
    o.split = split;
    o.garbageRate = garbage;
    o.dropRate = drop;
    o.starsRate = stars;
    // Longer than the 15 ms between two feeds, so one answer can still be pending when the next
    // command arrives.
    o.delayMs = 20;
    return o;
}

class PendingOrder : public testing::TestWithParam<KnobCase> {};

// Against the pieces one Feed gives, kept in a map by due time as a device
// would: the same bytes at the same times, however the commands fall and
// however often the pending pieces are looked at.
TEST_P(PendingOrder, GivesWhatTheModelSaysAtItsTime)
{
    sim::Hmp243Model kept(GetParam().options), twin(GetParam().options);
    sim::PendingOutput pending;
    std::multimap<Clock::time_point, std::string> expected;
    const Clock::time_point t0{};
    // Commands closer together than the delays, some cut, some unknown.
    const char* feeds[] = { "SEND\r", "SE", "ND\r\nERRS\r", "SEND\n", "SEND\r\nSEND\r\n", "X\r", "SEND\r" };
    std::string got, want;
    for (int step = 0; step < 200; ++step) {
        const Clock::time_point now = t0 + milliseconds(step * 3);
        if (step % 5 == 0) {
            const char* f = feeds[(step / 5) % std::size(feeds)];
            pending.Feed(kept, f, std::strlen(f), now);
            for (const sim::Output& o : twin.Feed(f, std::strlen(f)))
                expected.emplace(now + milliseconds(o.delayMs), o.bytes);
        }
        // The bar after each piece makes the cuts count too: pieces a and b give a|b|, while ab in
        // one piece gives ab|.
        pending.TakeDue(now, [&](std::string_view bytes) { got += bytes; got += '|'; });
        // A multimap keeps equal keys in insertion order, so pieces due at the same instant leave
        // in the order they were made. A piece due at 20 ms is first seen at step 7, at 21 ms.
        while (!expected.empty() && expected.begin()->first <= now) {
            want += expected.begin()->second + '|';
            expected.erase(expected.begin());
        }
        ASSERT_EQ(want, got) << "at " << step * 3 << " ms";
        ASSERT_EQ(expected.empty(), pending.Empty());
        if (!expected.empty()) {
            ASSERT_EQ(expected.begin()->first, pending.First());
        }
    }
    // Without this, two sides that both stay silent would pass.
    EXPECT_FALSE(got.empty());
}

INSTANTIATE_TEST_SUITE_P(Knobs, PendingOrder,
                         testing::Values(KnobCase{ "plain", With(false, false, 0, 0, 0) },
                                         KnobCase{ "echo", With(true, false, 0, 0, 0) },
                                         KnobCase{ "split", With(false, true, 0, 0, 0) },
                                         KnobCase{ "echo_split_garbage", With(true, true, 0.5, 0, 0) },
                                         KnobCase{ "drop", With(false, false, 0, 0.5, 0) }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PendingOutput, ClearForgetsWhatWasPending)
{
    sim::Ptb220Model model(sim::ModelOptions{});
    sim::PendingOutput pending;
    pending.Feed(model, "SEND\r", 5, Clock::time_point{});
    ASSERT_FALSE(pending.Empty());
    pending.Clear();
    EXPECT_TRUE(pending.Empty());
    EXPECT_FALSE(pending.First());
    int calls = 0;
    // An hour past the feed, so a delayed piece that outlived Clear would be handed out here.
    pending.TakeDue(Clock::time_point{} + std::chrono::hours(1), [&](std::string_view) { ++calls; });
    EXPECT_EQ(0, calls);
}

}  // namespace
