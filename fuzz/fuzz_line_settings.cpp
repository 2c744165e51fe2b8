// The connection settings parser. The input's first line is read as the
// compact form "9600/7e1"; the rest is imported as settings text, and every
// key of it is read as a connection from its typed values.
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzSettings.h"
#include "driverloader/LineSettings.h"
#include "kernel/Registry.h"
#include "kernel/RegistryText.h"

using fuzz::Check;

namespace {

// Scratch key that CheckConnection() deletes and writes again for each connection it accepts.
constexpr const char* kCopyKey = "Fuzz Copy";
// Tested before a key is opened, not for each child added, so the final list can exceed it by the
// children of the last key opened.
constexpr std::size_t kMaxKeys = 256;

bool Same(const LineSettings& a, const LineSettings& b)
{
    return a.device == b.device && a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity &&
           a.stopBits == b.stopBits && a.flowControl == b.flowControl;
}

// Lets Key close a registry through Object::Destruct() instead of delete. unique_ptr doesn't call
// it for null, so a failed Open() needs no special handling.
struct Closer {
    void operator()(Registry* r) const { Object::Destruct(r); }
};
using Key = std::unique_ptr<Registry, Closer>;

Key Open(const std::string& path, ARegistry::Modus modus)
{
    return Key(Registry::Create(path.c_str(), modus, nullptr));
}

// A refused text must leave the settings as they were and give a reason. An accepted one must
// validate and survive FormatCompact() and a second parse.
void CheckCompact(const std::string& text)
{
    // Device and flow control are filled beforehand because the compact form carries neither, and
    // the check after parsing compares them with these values.
    LineSettings s = Hmp243FactorySettings();
    s.device = "/dev/ttyS0";
    const LineSettings before = s;
    std::string error;
    if (!ParseCompact(text, s, error)) {
        Check(!error.empty(), "a refused compact form gives no reason");
        Check(Same(s, before), "a refused compact form changed the settings");
        return;
    }
    Check(s.device == before.device && s.flowControl == before.flowControl, "the compact form set more than it holds");
    Check(Validate(s, error), "an accepted compact form does not validate");
    // Starts from the settings before the parse, not from s, so a field lost in formatting shows
    // up as a difference.
    LineSettings again = before;
    Check(ParseCompact(FormatCompact(s), again, error) && Same(again, s), "a formatted compact form reads differently");
}

void CheckConnection(const std::string& path)
{
    Key key = Open(path, ARegistry::READ_ONLY);
    if (!key)
        return;
    LineSettings s;
    // A marker value, so that a device assigned before a refusal is noticed by Same().
    s.device = "unchanged";
    const LineSettings before = s;
    std::string error;
    if (!ReadConnection(*key, s, error)) {
        Check(!error.empty(), "a refused connection gives no reason");
        Check(Same(s, before), "a refused connection changed the settings");
        return;
    }
    Check(Validate(s, error), "a connection read does not validate");
    // Clears the values of the previous connection, which could otherwise stand in for one that
    // WriteConnection() left out.
    Open("", ARegistry::READ_WRITE)->DeleteKey(kCopyKey);
    Key copy = Open(kCopyKey, ARegistry::READ_WRITE);
    Check(copy && WriteConnection(*copy, s), "a connection read cannot be written");
    LineSettings again;
    Check(ReadConnection(*copy, again, error) && Same(again, s), "a connection written reads differently");
}

// Every key below the root, breadth first, up to a bound.
std::vector<std::string> AllKeys()
{
    // The list is both result and queue. It is walked by index because push_back may move its
    // elements. Children of the root get a leading backslash, so "A" below "" becomes "\A".
    std::vector<std::string> keys{ "" };
    for (std::size_t i = 0; i < keys.size() && keys.size() < kMaxKeys; ++i) {
        Key key = Open(keys[i], ARegistry::READ_ONLY);
        if (!key)
            continue;
        for (const std::string& child : key->EnumKeys())
            keys.push_back(keys[i] + "\\" + child);
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    // Without a newline, find() gives npos and substr() takes the whole input as the compact form.
    CheckCompact(input.substr(0, newline));
    if (newline == std::string::npos)
        return 0;
    fuzzsettings::FreshFile();
    std::string error;
    if (!ImportSettings(input.substr(newline + 1), error))
        return 0;
    // The paths are collected once, before the first check, so the copy key written by
    // CheckConnection() does not extend the walk.
    for (const std::string& path : AllKeys())
        CheckConnection(path);
    return 0;
}
