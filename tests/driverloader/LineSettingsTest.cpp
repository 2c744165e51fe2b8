/*
 * Checks the conversions of LineSettings between its compact text such as 9600/7e1, its fields and
 * the values stored under a registry key, and the rules that accept or refuse a device. Tables of
 * cases drive the parser and the validator, one row per test run. FormatCompact serves as the
 * yardstick in several tests: settings are compared by the text they format to, so device and flow
 * control need checks of their own. The registry tests go through a real key, once written by
 * WriteConnection and once filled in by hand.
 */
#include <gtest/gtest.h>

#include "Support.h"
#include "driverloader/LineSettings.h"
#include "kernel/Registry.h"

namespace {

struct CompactCase {
    const char* text;
    int baud, bits;
    LineSettings::Parity parity;
    int stop;
};

class ParseCompactGood : public testing::TestWithParam<CompactCase> {};

// Device and flow control are set before parsing so that a parser that resets the whole struct is
// caught.
TEST_P(ParseCompactGood, ReadsEveryPartAndFormatsBack)
{
    const auto& c = GetParam();
    LineSettings s;
    s.device = "/dev/ttyS0";
    s.flowControl = LineSettings::FLOW_RTSCTS;
    std::string error;
    ASSERT_TRUE(ParseCompact(c.text, s, error)) << error;
    EXPECT_EQ(c.baud, s.baud);
    EXPECT_EQ(c.bits, s.dataBits);
    EXPECT_EQ(c.parity, s.parity);
    EXPECT_EQ(c.stop, s.stopBits);
    // Not part of the compact form: left alone.
    EXPECT_EQ("/dev/ttyS0", s.device);
    EXPECT_EQ(LineSettings::FLOW_RTSCTS, s.flowControl);
    // Starts from defaults, so agreement with s can only come from the text. The two formatted
    // texts are compared, not the input, because an input may hold capitals or blanks, as "
    // 300/5o1 " does.
    LineSettings again;
    ASSERT_TRUE(ParseCompact(FormatCompact(s), again, error));
    EXPECT_EQ(FormatCompact(s), FormatCompact(again));
}

INSTANTIATE_TEST_SUITE_P(Forms, ParseCompactGood,
                         testing::Values(CompactCase{"9600/7e1", 9600, 7, LineSettings::PARITY_EVEN, 1},
                                         CompactCase{"4800/8N2", 4800, 8, LineSettings::PARITY_NONE, 2},
                                         CompactCase{" 300/5o1 ", 300, 5, LineSettings::PARITY_ODD, 1},
                                         CompactCase{"230400/6E2", 230400, 6, LineSettings::PARITY_EVEN, 2},
                                         CompactCase{"50/8n1", 50, 8, LineSettings::PARITY_NONE, 1}));

// mentions is a fragment that the error text must contain, not the whole message.
struct BadCase {
    const char* text;
    const char* mentions;
};

class ParseCompactBad : public testing::TestWithParam<BadCase> {};

// The settings start as 9600/7e1, so a rate of 9601 stored before it was refused would show in the
// final comparison.
TEST_P(ParseCompactBad, SaysWhyAndChangesNothing)
{
    LineSettings s = Ptb220FactorySettings();
    std::string error;
    EXPECT_FALSE(ParseCompact(GetParam().text, s, error));
    EXPECT_NE(std::string::npos, error.find(GetParam().mentions)) << error;
    EXPECT_EQ("9600/7e1", FormatCompact(s));
}

// Text of the wrong shape is answered with the expected form, while a well-shaped text is answered
// with the value at fault. So 9600/7e12, with two digits after the parity, is a matter of shape,
// but 9600/7e3 is one of stop bits.
INSTANTIATE_TEST_SUITE_P(Forms, ParseCompactBad,
                         testing::Values(BadCase{"", "BAUD/BITS"}, BadCase{"9600", "BAUD/BITS"},
                                         BadCase{"9600/7e", "BAUD/BITS"}, BadCase{"9600/7e12", "BAUD/BITS"},
                                         BadCase{"-9600/7e1", "BAUD/BITS"}, BadCase{"9601/7e1", "baud rate 9601"},
                                         BadCase{"9600/4e1", "data bits"}, BadCase{"9600/9e1", "data bits"},
                                         BadCase{"9600/7x1", "parity 'x'"}, BadCase{"9600/7e3", "stop bits"},
                                         BadCase{"9600/7e0", "stop bits"}));

// ParseCompactBad relies on the second of these values as its unchanged state.
TEST(FactorySettings, AreTheInstrumentsLineSettings)
{
    EXPECT_EQ("4800/7e1", FormatCompact(Hmp243FactorySettings()));
    EXPECT_EQ("9600/7e1", FormatCompact(Ptb220FactorySettings()));
}

struct ValidateCase {
    const char* device;
    const char* compact;
    bool ok;
    const char* mentions;
};

class ValidateTable : public testing::TestWithParam<ValidateCase> {};

// The scan reads the numbers and skips the parity letter, which does not count towards the 3
// results: 9600/7e3 gives 9600, 7 and 3. Parity therefore keeps its default in every row.
TEST_P(ValidateTable, ChecksDeviceAndSerialValues)
{
    const auto& c = GetParam();
    LineSettings s;
    s.device = c.device;
    std::string error;
    // Bypass ParseCompact's own checks for the out-of-range cases.
    ASSERT_EQ(3, std::sscanf(c.compact, "%d/%d%*c%d", &s.baud, &s.dataBits, &s.stopBits));
    EXPECT_EQ(c.ok, Validate(s, error)) << error;
    if (!c.ok) {
        EXPECT_NE(std::string::npos, error.find(c.mentions)) << error;
    }
}

// The tcp and sim rows that pass carry 0/0n0, which shows that serial values are not checked for
// them. Each failing row has a single fault, so its message can be tied to it. Ports 0 and 65536
// lie just outside the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Devices, ValidateTable,
    testing::Values(ValidateCase{"/dev/ttyUSB1", "9600/7e1", true, ""},
                    ValidateCase{"/dev/serial/by-id/usb-x-if00", "115200/8n1", true, ""},
                    ValidateCase{"tcp://127.0.0.1:4001", "0/0n0", true, ""},
                    ValidateCase{"tcp://localhost:1", "0/0n0", true, ""},
                    ValidateCase{"sim:hmp243", "0/0n0", true, ""}, ValidateCase{"sim:ptb220", "0/0n0", true, ""},
                    ValidateCase{"", "9600/7e1", false, "no device"},
                    ValidateCase{"ttyUSB1", "9600/7e1", false, "not a tty path"},
                    ValidateCase{"sim:ptb330", "9600/7e1", false, "not a tty path"},
                    ValidateCase{"udp://127.0.0.1:4001", "9600/7e1", false, "not a tty path"},
                    ValidateCase{"tcp://127.0.0.1", "9600/7e1", false, "tcp://HOST:PORT"},
                    ValidateCase{"tcp://127.0.0.1:0", "9600/7e1", false, "tcp://HOST:PORT"},
                    ValidateCase{"tcp://127.0.0.1:65536", "9600/7e1", false, "tcp://HOST:PORT"},
                    ValidateCase{"tcp://:4001", "9600/7e1", false, "tcp://HOST:PORT"},
                    ValidateCase{"/dev/ttyS0", "9601/7e1", false, "baud rate 9601"},
                    ValidateCase{"/dev/ttyS0", "9600/4e1", false, "data bits 4"},
                    ValidateCase{"/dev/ttyS0", "9600/9e1", false, "data bits 9"},
                    ValidateCase{"/dev/ttyS0", "9600/7e3", false, "stop bits 3"}));

class Connections : public test::StoreTest {};

TEST_F(Connections, WriteThenReadGivesTheSameValues)
{
    LineSettings s;
    s.device = "/dev/ttyUSB3";
    std::string error;
    ASSERT_TRUE(ParseCompact("19200/7o2", s, error));
    s.flowControl = LineSettings::FLOW_XONXOFF;
    Registry* reg = Registry::Create("Conn\\A", ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(nullptr, reg);
    ASSERT_TRUE(WriteConnection(*reg, s));
    LineSettings back;
    // An EXPECT, not an ASSERT, so that a failed read still reaches the Destruct below.
    EXPECT_TRUE(ReadConnection(*reg, back, error)) << error;
    Object::Destruct(reg);
    EXPECT_EQ(s.device, back.device);
    EXPECT_EQ("19200/7o2", FormatCompact(back));
    EXPECT_EQ(LineSettings::FLOW_XONXOFF, back.flowControl);
}

TEST_F(Connections, TextValuesAreReadWithoutRegardToCase)
{
    // Written by hand, not through WriteConnection, so the value names and the numbers kept as
    // text are pinned independently of the writer.
    WriteKey("Conn\\B", {{"Device", "/dev/ttyS1"},
                         {"Baud Rate", "4800"},
                         {"Data Bits", "7"},
                         {"Parity", "EVEN"},
                         {"Stop Bits", "1"},
                         {"Flow Control", "RtsCts"}});
    Registry* reg = Registry::Create("Conn\\B", ARegistry::READ_ONLY, nullptr);
    ASSERT_NE(nullptr, reg);
    LineSettings s;
    std::string error;
    EXPECT_TRUE(ReadConnection(*reg, s, error)) << error;
    Object::Destruct(reg);
    EXPECT_EQ("4800/7e1", FormatCompact(s));
    EXPECT_EQ(LineSettings::FLOW_RTSCTS, s.flowControl);
}

}  // namespace
