/*
 * Drives the simulated instruments through a whole driver, from a settings key to the collected
 * text. A command server hands bytes to the driver's client side, and the answers come back on the
 * I/O thread to a collecting client, so the tests wait for text instead of reading it at once. The
 * command server is connected only after the driver has started, and disconnected before the
 * driver goes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "Support.h"

namespace {

struct SimCase {
    const char* device;
    const char* pattern;  // one answer line
};

// The parameter comes in through WithParamInterface because StoreTest is already a testing::Test;
// TestWithParam would bring in a second one.
class SimConnection : public test::StoreTest, public testing::WithParamInterface<SimCase> {};

TEST_P(SimConnection, AnswersSendWithItsLineAndIgnoresTheRest)
{
    WriteKey("S\\sim", {{"Device", GetParam().device}});
    test::CollectingClient client;
    test::CommandServer commands;
    test::DriverPtr d(Make("S\\sim", &client));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
    ASSERT_TRUE(commands.Connect(static_cast<Byte_Client*>(d->GetClient())));

    // This command goes first so that an answer to it would stand in front of the line:
    // regex_match must cover the whole text and would then fail.
    commands.Send("ERRS\r\n");
    commands.Send("SEND\n\r");
    ASSERT_TRUE(client.WaitFor("\r\n"));
    const std::regex line(GetParam().pattern);
    EXPECT_TRUE(std::regex_match(client.Text(), line)) << client.Text();

    // A command cut in two still counts; each SEND gives one line.
    client.Clear();
    commands.Send("SE");
    commands.Send("ND\r");
    commands.Send("SEND\n");
    // "SE" and "ND\r" make the first line, "SEND\n" the second, so exactly two line ends are
    // expected since the Clear.
    EXPECT_TRUE(test::WaitUntil([&] {
        const std::string t = client.Text();
        return std::count(t.begin(), t.end(), '\n') == 2;
    }));
    commands.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Models, SimConnection,
                         testing::Values(SimCase{"sim:hmp243", R"(RH=[ 0-9.]{5} %RH T=[ 0-9.-]{5} 'C\r\n)"},
                                         SimCase{"sim:ptb220", R"([ 0-9]{4}\.[0-9]{2} hPa \r\n)"}));

class SimIdle : public test::StoreTest {};

TEST_F(SimIdle, NoPendingAnswerMeansNoTimeout)
{
    WriteKey("S\\idle", {{"Device", "sim:ptb220"}});
    test::CollectingClient client;
    test::CommandServer commands;
    test::DriverPtr d(Make("S\\idle", &client));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
    ASSERT_TRUE(commands.Connect(static_cast<Byte_Client*>(d->GetClient())));
    commands.Send("SEND\r\n");
    ASSERT_TRUE(client.WaitFor("hPa"));
    // The answer is out: the thread has nothing left to time.
    EXPECT_TRUE(test::WaitUntil([] {
        const auto s = drv::GetIoLoopStats();
        return s.waiting && s.timeoutMs == -1;
    }));
    commands.Disconnect();
}

}  // namespace
