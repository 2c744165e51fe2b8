#include "sim/SimArgs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

bool ToLong(const char* text, long low, long high, long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool ToRate(const char* text, double& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !(v >= 0.0 && v <= 1.0))
        return false;
    value = v;
    return true;
}

}  // namespace

const char* SimUsage()
{
    return "usage: instrument-sim hmp243|ptb220 (--pty LINK | --tcp PORT) [--seed N] [--echo]\n"
           "         [--delay-ms N] [--garbage RATE] [--drop RATE] [--stars RATE] [--split]\n"
           "         [--silent-after N] [--exit-after N]\n";
}

bool ParseSimArgs(int argc, const char* const* argv, SimArgs& args, std::string& error)
{
    SimArgs a;
    if (argc < 2) {
        error = "no instrument given";
        return false;
    }
    a.model = argv[1];
    if (a.model != "hmp243" && a.model != "ptb220") {
        error = "unknown instrument \"" + a.model + "\" (hmp243 or ptb220)";
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        bool used = true;  // the option takes the next word
        bool ok = true;
        if (opt == "--pty") {
            ok = value != nullptr && *value != '\0';
            if (ok)
                a.ptyLink = value;
        } else if (opt == "--tcp") {
            ok = ToLong(value, 0, 65535, n);
            a.tcpPort = static_cast<int>(n);
        } else if (opt == "--seed") {
            ok = ToLong(value, 0, 0x7fffffffL, n);
            a.options.seed = static_cast<std::uint64_t>(n);
        } else if (opt == "--delay-ms") {
            ok = ToLong(value, 0, 60000, n);
            a.options.delayMs = static_cast<int>(n);
        } else if (opt == "--garbage") {
            ok = ToRate(value, a.options.garbageRate);
        } else if (opt == "--drop") {
            ok = ToRate(value, a.options.dropRate);
        } else if (opt == "--stars") {
            ok = ToRate(value, a.options.starsRate);
        } else if (opt == "--silent-after") {
            ok = ToLong(value, 0, 0x7fffffffL, a.options.silentAfter);
        } else if (opt == "--exit-after") {
            ok = ToLong(value, 1, 0x7fffffffL, a.exitAfter);
        } else if (opt == "--echo") {
            a.options.echo = true;
            used = false;
        } else if (opt == "--split") {
            a.options.split = true;
            used = false;
        } else {
            error = "unknown option \"" + opt + "\"";
            return false;
        }
        if (!ok) {
            error = opt + (value ? " does not take \"" + std::string(value) + "\"" : " needs a value");
            return false;
        }
        if (used)
            ++i;
    }
    if (a.ptyLink.empty() == (a.tcpPort < 0)) {
        error = "give exactly one of --pty LINK and --tcp PORT";
        return false;
    }
    args = a;
    return true;
}

}  // namespace sim
