#include "probe/AnswerScan.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace answer_scan {
namespace {

// The C locale's classes, as scanf applies them.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// Case-blind match of `word` at p; advances p over what matched.
bool Take(const char*& p, const char* word)
{
    for (; *word; ++word, ++p)
        if (Lower(*p) != *word)
            return false;
    return true;
}

// strtod over exactly [first, last): what scanf hands on after it has taken
// its characters. False when no number starts there.
bool Strtod(const char* first, const char* last, double& value)
{
    constexpr std::size_t kShort = 64;
    const std::size_t length = static_cast<std::size_t>(last - first);
    char shortCopy[kShort];
    std::string longCopy;
    char* copy = shortCopy;
    if (length >= kShort) {
        longCopy.assign(first, length);
        copy = longCopy.data();
    } else {
        std::memcpy(shortCopy, first, length);
        shortCopy[length] = '\0';
    }
    char* end = nullptr;
    const double converted = std::strtod(copy, &end);
    if (end == copy)
        return false;
    value = converted;
    return true;
}

// The decimal numbers the instruments send take from_chars, which rounds as
// strtod does; out of range (inf, zero or subnormal by strtod's rules) and
// everything else goes to strtod itself.
bool ConvertDecimal(const char* first, const char* last, double& value)
{
    const char* digits = *first == '+' ? first + 1 : first;
    double converted = 0.0;
    const auto [end, error] = std::from_chars(digits, last, converted, std::chars_format::general);
    if (error == std::errc()) {
        value = converted;
        return true;
    }
    if (error == std::errc::invalid_argument)
        return false;
    return Strtod(first, last, value);
}

// The instruments' numbers: digits with at most one point and no exponent,
// from p on. When there are at most 19 digits, forming a whole number m of
// at most 2^53, and at most 22 of them follow the point, m and 10^k are
// exact doubles and one division rounds m / 10^k as strtod rounds the
// decimal. Sets end behind the digits; false for any other number.
constexpr std::uint64_t kExactMantissa = std::uint64_t{ 1 } << 53;
constexpr int kExactDigits = 19;
constexpr int kExactPowers = 22;
constexpr double kPowersOfTen[kExactPowers + 1] = { 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };

inline unsigned DigitOf(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

inline bool ConvertPlain(const char* p, bool negative, const char*& end, double& value)
{
    const char* const whole = p;
    std::uint64_t mantissa = 0;
    for (unsigned d; (d = DigitOf(*p)) <= 9; ++p)
        mantissa = mantissa * 10 + d;
    long digits = p - whole;
    long fraction = 0;
    if (*p == '.') {
        const char* const point = ++p;
        for (unsigned d; (d = DigitOf(*p)) <= 9; ++p)
            mantissa = mantissa * 10 + d;
        fraction = p - point;
        digits += fraction;
    }
    if (digits > kExactDigits || fraction > kExactPowers || mantissa > kExactMantissa || Lower(*p) == 'e')
        return false;
    const double m = static_cast<double>(mantissa);
    value = (negative ? -m : m) / kPowersOfTen[fraction];
    end = p;
    return true;
}

}  // namespace

int ScanDouble(const char*& at, double& value)
{
    const char* p = at;
    while (IsSpace(*p))
        ++p;
    if (*p == '\0')
        return -1;
    const char* const first = p;
    const bool sign = *p == '-' || *p == '+';
    if (sign) {
        ++p;
        if (*p == '\0')
            return 0;
    }
    if (IsDigit(*p) && !(*p == '0' && Lower(p[1]) == 'x')) {
        const char* end = nullptr;
        if (ConvertPlain(p, *first == '-', end, value)) {
            at = end;
            return 1;
        }
    }
    // "nan", "inf" and "infinity" in any case; "nan(...)" stops after "nan".
    if (Lower(*p) == 'n' || Lower(*p) == 'i') {
        const bool nan = Lower(*p) == 'n';
        if (!Take(p, nan ? "nan" : "inf"))
            return 0;
        if (!nan && Lower(*p) == 'i' && !Take(p, "inity"))
            return 0;
        if (!Strtod(first, p, value))
            return 0;
        at = p;
        return 1;
    }
    // Taken one character at a time, never given back but the last one: "1e"
    // is taken whole and converts as 1, a signed or bare "0x" as nothing.
    bool hex = false;
    bool gotDigit = false;
    bool gotDot = false;
    bool gotExponent = false;
    char exponent = 'e';
    if (*p == '0') {
        ++p;
        if (Lower(*p) == 'x') {
            hex = true;
            exponent = 'p';
            ++p;
        } else {
            gotDigit = true;
        }
    }
    for (;; ++p) {
        const char c = *p;
        if (IsDigit(c) || (hex && !gotExponent && IsHexDigit(c)))
            gotDigit = true;
        else if (gotExponent && Lower(p[-1]) == exponent && (c == '-' || c == '+'))
            continue;
        else if (gotDigit && !gotExponent && Lower(c) == exponent)
            gotExponent = gotDot = true;
        else if (!gotDot && c == '.')
            gotDot = true;
        else
            break;
    }
    if (p == first || (hex && p - first == (sign ? 3 : 2)))
        return 0;
    if (!(hex ? Strtod(first, p, value) : ConvertDecimal(first, p, value)))
        return 0;
    at = p;
    return 1;
}

namespace {

// Literal characters of a format: a blank in it skips any blanks, others
// match themselves. False at the first one that does not match; `ended`
// tells whether the line ran out first.
bool Match(const char*& at, const char* literal, bool& ended)
{
    for (; *literal; ++literal) {
        if (*literal == ' ') {
            while (IsSpace(*at))
                ++at;
            continue;
        }
        if (*at == '\0') {
            ended = true;
            return false;
        }
        if (*at != *literal)
            return false;
        ++at;
    }
    return true;
}

}  // namespace

int ScanProbeAnswer(const char* line, double& humidity, double& temperature)
{
    const char* at = line;
    bool ended = false;
    if (!Match(at, "RH=", ended))
        return ended ? -1 : 0;
    const int first = ScanDouble(at, humidity);
    if (first != 1)
        return first;
    // " %RH T=": where it fails, or the line ends, one value was converted.
    while (IsSpace(*at))
        ++at;
    if (at[0] != '%' || at[1] != 'R' || at[2] != 'H')
        return 1;
    at += 3;
    while (IsSpace(*at))
        ++at;
    if (at[0] != 'T' || at[1] != '=')
        return 1;
    at += 2;
    return ScanDouble(at, temperature) == 1 ? 2 : 1;
}

int ScanBarometerAnswer(const char* line, double& pressure)
{
    const char* at = line;
    return ScanDouble(at, pressure);
}

}  // namespace answer_scan
