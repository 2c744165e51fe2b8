// The answer conversions against sscanf with the instruments' formats: the
// same count, the same values bit for bit, and a value left alone where
// sscanf leaves it. Every input is read as it is, as a barometer answer,
// and behind "RH=" so that random bytes reach the probe's numbers too.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "probe/AnswerScan.h"

namespace {

using fuzz::Check;

// A NaN with a payload no conversion makes: a value that stays unwritten
// keeps it.
double Untouched()
{
    const std::uint64_t bits = 0x7ff4'0000'dead'beefULL;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckProbe(const char* line)
{
    double h1 = Untouched(), t1 = Untouched(), h2 = Untouched(), t2 = Untouched();
    const int expected = std::sscanf(line, "RH=%lf %%RH T=%lf", &h1, &t1);
    const int got = answer_scan::ScanProbeAnswer(line, h2, t2);
    Check(got == expected, "the probe conversion's count differs from sscanf's");
    Check(SameBits(h1, h2), "the humidity differs from sscanf's");
    Check(SameBits(t1, t2), "the temperature differs from sscanf's");
}

void CheckBarometer(const char* line)
{
    double p1 = Untouched(), p2 = Untouched();
    const int expected = std::sscanf(line, "%lf", &p1);
    const int got = answer_scan::ScanBarometerAnswer(line, p2);
    Check(got == expected, "the barometer conversion's count differs from sscanf's");
    Check(SameBits(p1, p2), "the pressure differs from sscanf's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Like a driver's line, the text ends at its first zero.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckProbe(text.c_str());
    CheckBarometer(text.c_str());
    CheckProbe(("RH=" + text).c_str());
    return 0;
}
