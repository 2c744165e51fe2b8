/*
 * Checks how line settings become a termios structure, without opening a port. Each case parses a
 * compact line, adds the flow control and converts the result over a structure with every bit set,
 * so a flag left untouched shows as wrongly on. A separate test covers a speed that can't be
 * converted.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Termios.h"

namespace {

struct TermiosCase {
    const char* compact;
    LineSettings::FlowControl flow;
    speed_t speed;
    tcflag_t size;
};

class Termios : public testing::TestWithParam<TermiosCase> {};

TEST_P(Termios, SetsExactlyTheAskedLineOverWhateverWasThere)
{
    const auto& c = GetParam();
    LineSettings s;
    std::string error;
    ASSERT_TRUE(ParseCompact(c.compact, s, error));
    // The compact form carries speed, data bits, parity and stop bits; the flow control is set by
    // itself.
    s.flowControl = c.flow;
    // Every flag set before: what is not asked for must be cleared.
    termios tio;
    std::memset(&tio, 0xff, sizeof tio);
    ASSERT_TRUE(drv::MakeTermios(s, tio, error)) << error;
    // The size is a field of several bits, so it is compared as a whole. "4800/7e1" must give CS7
    // with PARENB and INPCK on, and PARODD and CSTOPB off.
    EXPECT_EQ(c.size, tio.c_cflag & CSIZE);
    EXPECT_EQ(s.parity != LineSettings::PARITY_NONE, (tio.c_cflag & PARENB) != 0);
    EXPECT_EQ(s.parity != LineSettings::PARITY_NONE, (tio.c_iflag & INPCK) != 0);
    EXPECT_EQ(s.parity == LineSettings::PARITY_ODD, (tio.c_cflag & PARODD) != 0);
    EXPECT_EQ(s.stopBits == 2, (tio.c_cflag & CSTOPB) != 0);
    EXPECT_EQ(c.flow == LineSettings::FLOW_RTSCTS, (tio.c_cflag & CRTSCTS) != 0);
    EXPECT_EQ(c.flow == LineSettings::FLOW_XONXOFF, (tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF));
    // The check above also passes when just one of the two bits is left on, so IXON is tested
    // alone as well.
    EXPECT_EQ(c.flow == LineSettings::FLOW_XONXOFF, (tio.c_iflag & IXON) != 0);
    EXPECT_EQ(0u, tio.c_iflag & IXANY);
    EXPECT_EQ(CLOCAL | CREAD, tio.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(c.speed, cfgetospeed(&tio));
    EXPECT_EQ(c.speed, cfgetispeed(&tio));
    // With VMIN 1 and VTIME 0 a blocking read returns as soon as one byte is there and runs no
    // timer.
    EXPECT_EQ(1, tio.c_cc[VMIN]);
    EXPECT_EQ(0, tio.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Lines, Termios,
                         testing::Values(TermiosCase{"19200/8o2", LineSettings::FLOW_RTSCTS, B19200, CS8},
                                         TermiosCase{"4800/7e1", LineSettings::FLOW_NONE, B4800, CS7},
                                         TermiosCase{"9600/7e1", LineSettings::FLOW_XONXOFF, B9600, CS7},
                                         TermiosCase{"300/6n2", LineSettings::FLOW_NONE, B300, CS6},
                                         TermiosCase{"230400/5o1", LineSettings::FLOW_NONE, B230400, CS5},
                                         TermiosCase{"50/8n1", LineSettings::FLOW_NONE, B50, CS8}));

TEST(TermiosErrors, SpeedOutsideTermiosIsRefused)
{
    LineSettings s;
    // There is no termios constant for 250000 baud, so the conversion must fail, and its message
    // must name the speed.
    s.baud = 250000;
    termios tio{};
    std::string error;
    EXPECT_FALSE(drv::MakeTermios(s, tio, error));
    EXPECT_NE(std::string::npos, error.find("250000"));
}

}  // namespace
