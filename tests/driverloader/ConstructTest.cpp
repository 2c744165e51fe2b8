/*
 * Checks how CDriver::Construct turns a connection's stored settings into a driver, or refuses
 * them with a null result and a reported reason. A test writes a settings key, constructs from it
 * and then looks at the driver or at the reports its handler collected. Settings that are missing
 * or malformed are refused at construction, whereas a well-formed device that cannot be opened
 * yields a driver whose Start fails. The last two tests cover a byte server passed in by the
 * caller, which the driver either feeds or refuses.
 */
#include <gtest/gtest.h>

#include "Support.h"
#include "kernel/Buffered_Byte_Server.h"

namespace {

using test::StoreTest;

// A complete, valid serial setup without flow control. The cases below each alter one entry of it,
// so that a refusal can be put down to that entry.
const StoreTest::Values kSerial = {
    {"Device", "/dev/ttyUSB1"}, {"Baud Rate", "9600"}, {"Data Bits", "7"}, {"Parity", "even"}, {"Stop Bits", "1"}};

// A name that is not in the list gives back the full list.
StoreTest::Values Without(const char* name)
{
    StoreTest::Values v;
    for (const auto& p : kSerial)
        if (p.first != name)
            v.push_back(p);
    return v;
}

// Removes the entry before appending the new one, so a name never occurs twice. The changed entry
// moves to the end, and a name that kSerial lacks, such as "Flow Control", becomes a sixth entry.
StoreTest::Values With(const char* name, const char* value)
{
    StoreTest::Values v = Without(name);
    v.emplace_back(name, value);
    return v;
}

struct NullCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* title;
    // False leaves the key out of the store altogether, which is a different case from a key
    // without values.
    bool writeKey;
    StoreTest::Values values;
    // A fragment that the report must contain, not its whole text.
    const char* reason;
};

// StoreTest is already a fixture, so the parameter comes in through WithParamInterface rather than
// TestWithParam, which would bring in a second testing::Test base.
class ConstructNull : public StoreTest, public testing::WithParamInterface<NullCase> {};

TEST_P(ConstructNull, GivesNullAndSaysWhy)
{
    const auto& c = GetParam();
    test::RecordingHandler log;
    // The log handler is shared by all of CDriver and here points to a local object.
    CDriver::SetLogHandler(&log);
    if (c.writeKey)
        WriteKey("Station\\Barometer Connections\\Baro", c.values);
    CDriver* d = Make("Station\\Barometer Connections\\Baro");
    // Cleared before the first check, because a failing ASSERT returns at once and would leave
    // CDriver with a pointer to the destroyed log.
    CDriver::SetLogHandler(nullptr);
    EXPECT_EQ(nullptr, d);
    // Exactly one report, even when several settings are missing: NothingButDevice expects all
    // four names in a single message. It must be an ASSERT, since the next line reads element 0.
    ASSERT_EQ(1u, m_handler.Reports().size());
    EXPECT_EQ(CDriver::REPORT_SETTINGS, m_handler.Reports()[0].code);
    EXPECT_NE(std::string::npos, m_handler.Last().find(c.reason)) << m_handler.Last();
    // The process log hears the same.
    EXPECT_EQ(m_handler.Last(), log.Last());
}

// An empty "Device" counts as a missing one. A device that is neither a tcp address nor a known
// simulated model is judged as a tty path, which is why "sim:hmp45" gets the same reason as
// "serial:COM1". Numbers must be among the supported values, not merely readable: 1234 is refused
// as a baud rate, and 4 and 9 as data bits. The tcp case gives no serial settings and must fail on
// its port alone.
INSTANTIATE_TEST_SUITE_P(
    Settings, ConstructNull,
    testing::Values(NullCase{"MissingKey", false, {}, "no connection is kept"},
                    NullCase{"MissingDevice", true, Without("Device"), "no \"Device\""},
                    NullCase{"EmptyDevice", true, With("Device", ""), "no \"Device\""},
                    NullCase{"UnknownScheme", true, With("Device", "serial:COM1"), "not a tty path"},
                    NullCase{"UnknownModel", true, With("Device", "sim:hmp45"), "not a tty path"},
                    NullCase{"NoBaud", true, Without("Baud Rate"), "missing \"Baud Rate\""},
                    NullCase{"NoDataBits", true, Without("Data Bits"), "missing \"Data Bits\""},
                    NullCase{"NoParity", true, Without("Parity"), "missing \"Parity\""},
                    NullCase{"NoStopBits", true, Without("Stop Bits"), "missing \"Stop Bits\""},
                    NullCase{"NothingButDevice", true, {{"Device", "/dev/ttyS0"}},
                             "missing \"Baud Rate\", \"Data Bits\", \"Parity\", \"Stop Bits\""},
                    NullCase{"OddBaud", true, With("Baud Rate", "1234"), "baud rate 1234"},
                    NullCase{"NegativeBaud", true, With("Baud Rate", "-9600"), "\"Baud Rate\""},
                    NullCase{"FourDataBits", true, With("Data Bits", "4"), "data bits 4"},
                    NullCase{"NineDataBits", true, With("Data Bits", "9"), "data bits 9"},
                    NullCase{"ThreeStopBits", true, With("Stop Bits", "3"), "stop bits 3"},
                    NullCase{"MarkParity", true, With("Parity", "mark"), "\"mark\" is not none, even or odd"},
                    NullCase{"BadFlow", true, With("Flow Control", "dtrdsr"), "\"dtrdsr\" is not none, rtscts"},
                    NullCase{"TcpNoPort", true, {{"Device", "tcp://127.0.0.1"}}, "tcp://HOST:PORT"}),
    [](const testing::TestParamInfo<NullCase>& info) { return std::string(info.param.title); });

class ConstructGood : public StoreTest {};

TEST_F(ConstructGood, NullKeyIsRefusedToo)
{
    // Called directly with a null key; the refusal must reach the handler as a message, like the
    // others.
    EXPECT_EQ(nullptr, CDriver::Construct(nullptr, nullptr, nullptr, &m_handler, nullptr, 0xffff, false));
    EXPECT_NE(std::string::npos, m_handler.Last().find("no settings key"));
}

TEST_F(ConstructGood, ConfigNamesTheConnection)
{
    WriteKey("C\\serial", kSerial);
    WriteKey("C\\rts", With("Flow Control", "rtscts"));
    WriteKey("C\\tcp", {{"Device", "tcp://127.0.0.1:4001"}});
    WriteKey("C\\sim", {{"Device", "sim:ptb220"}});
    // The serial form joins data bits, parity letter and stop bits, so 7, even and 1 become 7E1.
    // Flow control is added only when it is set. For tcp the scheme is cut to a word before host
    // and port, and a simulated device keeps its text.
    const std::pair<const char*, const char*> cases[] = {{"C\\serial", "/dev/ttyUSB1 9600 7E1"},
                                                         {"C\\rts", "/dev/ttyUSB1 9600 7E1 rtscts"},
                                                         {"C\\tcp", "tcp 127.0.0.1:4001"},
                                                         {"C\\sim", "sim:ptb220"}};
    for (const auto& [key, config] : cases) {
        // Owned by this pointer, so each driver is gone before the next key is tried.
        test::DriverPtr d(Make(key));
        ASSERT_NE(nullptr, d) << m_handler.Last();
        EXPECT_STREQ(config, d->GetDriverConfig());
        // Construction does not open the device, so the named ttys need not exist on the machine
        // running the test.
        EXPECT_EQ(ADriver::DRV_NOT_STARTED, d->GetState());
        EXPECT_NE(nullptr, d->GetClient());
        EXPECT_NE(nullptr, d->GetServer());
    }
    EXPECT_TRUE(m_handler.Reports().empty());
}

TEST_F(ConstructGood, MissingTtyFailsAtStartWithTheReason)
{
    WriteKey("C\\gone", With("Device", (m_dir + "/no-such-tty").c_str()));
    test::DriverPtr d(Make("C\\gone"));
    ASSERT_NE(nullptr, d);
    // The failure is the return value of Start; the state afterwards is again that of a driver
    // never started.
    EXPECT_EQ(ADriver::DRV_OPEN_FAILED, d->Start(nullptr, -1, -1));
    EXPECT_EQ(1, m_handler.Count(CDriver::REPORT_OPEN_FAILED));
    // The start of the system's text for a path that does not exist, so the cause is passed on and
    // not just the fact of failure.
    EXPECT_NE(std::string::npos, m_handler.Last().find("No such file")) << m_handler.Last();
    EXPECT_EQ(ADriver::DRV_NOT_STARTED, d->GetState());
}

TEST_F(ConstructGood, ReportsNameTheConnectionAndItsDevice)
{
    const std::string path = m_dir + "/no-such-tty";
    WriteKey("C\\gone", With("Device", path.c_str()));
    // A given name leads the message. Both an empty and a null name fall back to the settings key,
    // so a report can always be traced to its connection.
    const std::pair<const char*, const char*> cases[] = {{"Probe A", "connection \"Probe A\" cannot be opened: "},
                                                         {"", "connection \"C\\gone\" cannot be opened: "},
                                                         {nullptr, "connection \"C\\gone\" cannot be opened: "}};
    for (const auto& [name, lead] : cases) {
        test::DriverPtr d(CDriver::Construct("C\\gone", nullptr, nullptr, &m_handler, name, 0xffff, false));
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(ADriver::DRV_OPEN_FAILED, d->Start(nullptr, -1, -1));
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix; a lead found further on gives npos and fails.
        EXPECT_EQ(0u, m_handler.Last().rfind(lead, 0)) << m_handler.Last();
        EXPECT_NE(std::string::npos, m_handler.Last().find(path)) << m_handler.Last();
    }
}

TEST_F(ConstructGood, FileThatIsNoTtyFailsAtStart)
{
    const std::string path = m_dir + "/plain";
    // Creates an empty regular file. The path exists, so the failure must come from the terminal
    // check and not from a missing file as in the tests above.
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    WriteKey("C\\file", With("Device", path.c_str()));
    test::DriverPtr d(Make("C\\file"));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(ADriver::DRV_OPEN_FAILED, d->Start(nullptr, -1, -1));
    EXPECT_NE(std::string::npos, m_handler.Last().find("not a terminal")) << m_handler.Last();
}

TEST_F(ConstructGood, GivenBufferedServerIsFedInsteadOfAnOwnOne)
{
    WriteKey("C\\own", {{"Device", "sim:hmp243"}});
    test::CollectingClient client;
    auto* server = new Buffered_Byte_Server();
    // Connected before the driver exists, so the bytes the driver delivers go straight to the
    // collecting client.
    ASSERT_TRUE(server->Connect(&client));
    test::CommandServer commands;
    {
        CDriver* d = CDriver::Construct("C\\own", server, nullptr, &m_handler, "own", 0xffff, false);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(server, d->GetServer());
        ASSERT_EQ(ADriver::DRV_RUNNING, d->Start(nullptr, -1, -1));
        // Commands enter through the driver's client and answers leave through the given server,
        // so one SEND exercises both directions.
        ASSERT_TRUE(commands.Connect(static_cast<Byte_Client*>(d->GetClient())));
        commands.Send("SEND\r");
        EXPECT_TRUE(client.WaitFor("'C\r\n"));
        // Disconnected while the driver still lives, because its client end goes away with it.
        commands.Disconnect();
        Object::Destruct(d);
    }
    // Still the caller's, and still connected.
    EXPECT_TRUE(server->IsConnected());
    // The driver has left the server to its creator, who must part it from the client and then
    // destroy it.
    server->Disconnect();
    Object::Destruct(server);
}

TEST_F(ConstructGood, ServerThatCannotTakeBytesIsRefused)
{
    WriteKey("C\\plain", {{"Device", "sim:hmp243"}});
    // A byte server, but not a Buffered_Byte_Server, so the driver has no way to feed it. The
    // settings are valid, which leaves the server as the only ground for refusal.
    test::CommandServer notBuffered;
    EXPECT_EQ(nullptr, CDriver::Construct("C\\plain", &notBuffered, nullptr, &m_handler, "plain", 0xffff, false));
    EXPECT_NE(std::string::npos, m_handler.Last().find("cannot take bytes"));
}

}  // namespace
