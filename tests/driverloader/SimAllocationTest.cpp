// Heap allocations of the in-process instruments after their warm-up: a
// poll written, its answer falling due and taken must cost none, whatever
// the model's knobs make of the answer. A fresh connection's first answer
// costs none either: the I/O thread serves it, and a block it took would
// lie among its short-lived chunks for the connection's whole life.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "AllocationCount.h"
#include "IoLoop.h"
#include "SimDevice.h"
#include "kernel/Buffered_Byte_Server.h"
#include "sim/Hmp243Model.h"
#include "sim/PendingOutput.h"
#include "sim/Ptb220Model.h"

namespace {

using drv::Clock;

// These cycles run uncounted, so that storage which grows on first use has its size before the
// counting starts.
constexpr int kWarmUpCycles = 20;
constexpr int kCountedCycles = 500;
constexpr const char* kPoll = "SEND\n\r";
// One step has to carry the clock past the moment the answer falls due. An answer still pending
// after it is not taken in that cycle, and the count of answers falls short.
constexpr std::chrono::milliseconds kStep{ 100 };

// The hand clock's time is shared by the tests of the fixture below and is not set back between
// them, so it only moves forward.
Clock::time_point g_now{};
Clock::time_point HandClock() { return g_now; }

class SimDeviceAllocation : public testing::TestWithParam<const char*> {
protected:
    // The clock is set before a test builds its device, so due times and the test's own
    // comparisons read the same time and no test has to sleep.
    void SetUp() override { drv::SetIoClock(HandClock); }
    void TearDown() override { drv::SetIoClock(nullptr); }
};

TEST_P(SimDeviceAllocation, APollAndItsAnswerAllocateNothing)
{
    drv::SimDevice device(GetParam());
    std::string error;
    ASSERT_EQ(drv::Device::Open::DONE, device.Begin(error)) << error;
    long answered = 0;
    // One poll, one step of the clock, one answer taken: 500 counted cycles pass 50 simulated
    // seconds without waiting. A cycle adds to answered only when the device has a due time, that
    // time is reached and the text is not empty.
    auto cycle = [&] {
        device.Write(reinterpret_cast<const unsigned char*>(kPoll), static_cast<long>(std::strlen(kPoll)), error);
        g_now += kStep;
        if (device.Due() && *device.Due() <= g_now && !device.TakeDue(g_now).empty())
            ++answered;
    };
    for (int i = 0; i < kWarmUpCycles; ++i)
        cycle();
    // Without this reset the 20 warm-up answers would be counted too, giving 520 where 500 are
    // expected.
    answered = 0;
    test::alloc::Start();
    for (int i = 0; i < kCountedCycles; ++i)
        cycle();
    // Counting ends before the expectations, since building their messages may allocate.
    const long allocations = test::alloc::Stop();
    EXPECT_EQ(kCountedCycles, answered);
    EXPECT_EQ(0, allocations) << "allocations in " << kCountedCycles << " cycles";
}

TEST_P(SimDeviceAllocation, AFreshConnectionTakesItsFirstAnswerWithoutAllocating)
{
    // The first connection of the process also meets what is made once for
    // all; the second is counted.
    for (int connection = 0; connection < 2; ++connection) {
        drv::SimDevice device(GetParam());
        // The server is made before the counting starts and destroyed after it ends, so only what
        // serving the answer takes is counted.
        Buffered_Byte_Server* server = new Buffered_Byte_Server;
        std::string error;
        ASSERT_EQ(drv::Device::Open::DONE, device.Begin(error)) << error;
        test::alloc::Start();
        device.Write(reinterpret_cast<const unsigned char*>(kPoll), static_cast<long>(std::strlen(kPoll)), error);
        g_now += kStep;
        // The view owns no bytes, so they are put into the server before the device is called
        // again.
        std::string_view answer;
        if (device.Due() && *device.Due() <= g_now)
            answer = device.TakeDue(g_now);
        server->Put(reinterpret_cast<const unsigned char*>(answer.data()), static_cast<long>(answer.size()));
        const long allocations = test::alloc::Stop();
        EXPECT_FALSE(answer.empty());
        // The length in the server is compared with the answer's, so a count of zero can't come
        // from bytes that were never stored.
        EXPECT_EQ(static_cast<long>(answer.size()), server->MinAvail(0));
        if (connection == 1) {
            EXPECT_EQ(0, allocations);
        }
        Object::Destruct(server);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, SimDeviceAllocation, testing::Values("hmp243", "ptb220"));

struct KnobCase {
    const char* name;
    bool echo, split;
    double garbage, stars;
};

class ModelAllocation : public testing::TestWithParam<KnobCase> {};

// Both models feed one pending output at the same moment, so in each cycle the pieces of two
// answers lie there together and are taken in one go.
TEST_P(ModelAllocation, AnsweringThroughThePendingPiecesAllocatesNothing)
{
    sim::ModelOptions o;
    o.echo = GetParam().echo;
    o.split = GetParam().split;
    o.garbageRate = GetParam().garbage;
    o.starsRate = GetParam().stars;
    sim::Hmp243Model probe(o);
    sim::Ptb220Model barometer(o);
    sim::PendingOutput pending;
    Clock::time_point now{};
    std::size_t bytes = 0;
    auto cycle = [&] {
        // The casts give both pointers one type; a braced list of two different pointer types
        // would not compile in this loop.
        for (sim::InstrumentModel* m : { static_cast<sim::InstrumentModel*>(&probe), static_cast<sim::InstrumentModel*>(&barometer) })
            pending.Feed(*m, kPoll, std::strlen(kPoll), now);
        now += kStep;
        // The receiver adds up lengths and keeps no text, so it needs no storage of its own.
        pending.TakeDue(now, [&](std::string_view b) { bytes += b.size(); });
    };
    for (int i = 0; i < kWarmUpCycles; ++i)
        cycle();
    test::alloc::Start();
    for (int i = 0; i < kCountedCycles; ++i)
        cycle();
    const long allocations = test::alloc::Stop();
    // The last cycle ended with a take, so anything left here would be a piece that did not fall
    // due within the 100 ms step.
    EXPECT_TRUE(pending.Empty());
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(0, allocations) << "allocations in " << kCountedCycles << " cycles";
}

INSTANTIATE_TEST_SUITE_P(Knobs, ModelAllocation,
                         testing::Values(KnobCase{ "echo", true, false, 0, 0 },
                                         KnobCase{ "split", false, true, 0, 0 },
                                         KnobCase{ "garbage", false, false, 1.0, 0 },
                                         KnobCase{ "stars", false, false, 0, 1.0 },
                                         KnobCase{ "all", true, true, 1.0, 1.0 }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
