/*
 * Converts line settings between their stored registry values, the compact text such as 9600/7e1
 * and the LineSettings struct, and decides which of them are acceptable. ReadConnection gathers
 * the registry values through the typed readers and passes the result to Validate, where KindOf
 * decides whether the line values matter for that device. The parsers and readers change the
 * caller's result only on success, so a failed call leaves earlier settings in place. ParityName
 * and FlowControlName supply the spelling for both writing and parsing, which keeps stored text
 * readable on the way back.
 */
#include "driverloader/LineSettings.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "kernel/Registry.h"

namespace {

// ParseCompact and Validate both refuse a rate that is not in this table, so a new rate has to be
// added here first.
constexpr int kSupportedBauds[] = {50,   75,   110,  134,  150,   200,   300,   600,    1200,
                                   1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
constexpr int kMinDataBits = 5;
constexpr int kMaxDataBits = 8;
constexpr int kMaxPort = 65535;

// ReadConnection and WriteConnection share these names, and the error texts quote them. Changing
// one leaves values already stored under the old name unread.
const char* const kDevice = "Device";
const char* const kBaud = "Baud Rate";
const char* const kDataBits = "Data Bits";
const char* const kParity = "Parity";
const char* const kStopBits = "Stop Bits";
const char* const kFlowControl = "Flow Control";

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // At least one non-blank exists here, so the second search cannot fail. For " 9600 " first is
    // 1 and the last non-blank is at 4, which gives a length of 4.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whole decimal number only; no sign, no trailing text.
bool ToInt(const std::string& text, int& value)
{
    // Nine digits give at most 999999999, which fits a 32-bit int, so atoi below cannot overflow.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // above 127 may have.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    value = std::atoi(text.c_str());
    return true;
}

// Compares with the names that ParityName gives, ignoring case and outer blanks, so " Even" is
// accepted. An unknown word leaves parity unchanged.
bool ParseParity(const std::string& text, LineSettings::Parity& parity)
{
    const std::string t = Trim(text);
    for (auto p : {LineSettings::PARITY_NONE, LineSettings::PARITY_EVEN, LineSettings::PARITY_ODD}) {
        if (strcasecmp(t.c_str(), ParityName(p)) == 0) {
            parity = p;
            return true;
        }
    }
    return false;
}

bool ParseFlow(const std::string& text, LineSettings::FlowControl& flow)
{
    const std::string t = Trim(text);
    for (auto f : {LineSettings::FLOW_NONE, LineSettings::FLOW_RTSCTS, LineSettings::FLOW_XONXOFF}) {
        if (strcasecmp(t.c_str(), FlowControlName(f)) == 0) {
            flow = f;
            return true;
        }
    }
    return false;
}

// An integer value that may also have been stored as text.
enum class Read { MISSING, OK, BAD };

// Tells an absent value from an unusable one, because ReadConnection tolerates absence for some
// devices but a bad value for none. On MISSING and BAD the value keeps what the caller put there,
// normally the default.
Read ReadNumber(Registry& key, const char* name, int& value)
{
    switch (key.GetValueType(name)) {
    case Registry::TYPE_NONE:
        return Read::MISSING;
    case Registry::TYPE_INT: {
        const long v = key.ReadInt(name, 0);
        // The range is checked while the value is still a long, so the narrowing cast below cannot
        // change it.
        if (v < 0 || v > 1000000000L)
            return Read::BAD;
        value = static_cast<int>(v);
        return Read::OK;
    }
    case Registry::TYPE_STRING:
        return ToInt(Trim(key.ReadString(name, "")), value) ? Read::OK : Read::BAD;
    case Registry::TYPE_BOOL:
        break;
    }
    return Read::BAD;
}

// Unlike ReadNumber this converts nothing: a number stored where text belongs is BAD. The text is
// returned untrimmed.
Read ReadText(Registry& key, const char* name, std::string& value)
{
    switch (key.GetValueType(name)) {
    case Registry::TYPE_NONE:
        return Read::MISSING;
    case Registry::TYPE_STRING:
        value = key.ReadString(name, "");
        return Read::OK;
    case Registry::TYPE_INT:
    case Registry::TYPE_BOOL:
        break;
    }
    return Read::BAD;
}

std::string Quoted(const char* name)
{
    return std::string("\"") + name + "\"";
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            all += ", ";
        all += names[i];
    }
    return all;
}

}  // namespace

// Amounts to 4800/7e1 in the compact form; the device and flow control keep the defaults of
// LineSettings.
LineSettings Hmp243FactorySettings()
{
    LineSettings s;
    s.baud = 4800;
    s.dataBits = 7;
    s.parity = LineSettings::PARITY_EVEN;
    s.stopBits = 1;
    return s;
}

// Takes everything but the baud rate from the HMP243 settings, so a change there shows up here
// too: 9600/7e1.
LineSettings Ptb220FactorySettings()
{
    LineSettings s = Hmp243FactorySettings();
    s.baud = 9600;
    return s;
}

// These words are also what ParseParity accepts and what WriteConnection stores, so changing one
// makes existing registry entries unreadable.
const char* ParityName(LineSettings::Parity parity)
{
    switch (parity) {
    case LineSettings::PARITY_NONE:
        return "none";
    case LineSettings::PARITY_EVEN:
        return "even";
    case LineSettings::PARITY_ODD:
        return "odd";
    }
    return "none";
}

const char* FlowControlName(LineSettings::FlowControl flow)
{
    switch (flow) {
    case LineSettings::FLOW_NONE:
        return "none";
    case LineSettings::FLOW_RTSCTS:
        return "rtscts";
    case LineSettings::FLOW_XONXOFF:
        return "xonxoff";
    }
    return "none";
}

bool IsSupportedBaud(int baud)
{
    for (int b : kSupportedBauds) {
        if (b == baud)
            return true;
    }
    return false;
}

DeviceKind KindOf(const std::string& device)
{
    if (device.rfind("tcp://", 0) == 0)
        return DeviceKind::TCP;
    if (device == "sim:hmp243" || device == "sim:ptb220")
        return DeviceKind::SIM;
    if (!device.empty() && device[0] == '/')
        return DeviceKind::SERIAL;
    return DeviceKind::NONE;
}

bool SplitTcp(const std::string& device, std::string& host, int& port)
{
    if (device.rfind("tcp://", 0) != 0)
        return false;
    const std::string rest = device.substr(6);
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string h = rest.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    int p = 0;
    // The host is tested again because "[]" becomes empty once its brackets are removed.
    if (h.empty() || !ToInt(rest.substr(colon + 1), p) || p < 1 || p > kMaxPort)
        return false;
    host = h;
    port = p;
    return true;
}

// Replaces baud, data bits, parity and stop bits in settings; the device and flow control stay as
// the caller had them.
bool ParseCompact(const std::string& text, LineSettings& settings, std::string& error)
{
    const std::string t = Trim(text);
    const auto slash = t.find('/');
    int baud = 0;
    // Exactly three characters must follow the slash, which makes the fixed indexes below valid.
    // In "9600/7e1" the slash is at 4 and the size is 8.
    if (slash == std::string::npos || !ToInt(t.substr(0, slash), baud) || t.size() != slash + 4) {
        error = "line setting \"" + t + "\" is not of the form BAUD/BITS PARITY STOP, such as 9600/7e1";
        return false;
    }
    const char bits = t[slash + 1];
    const char parity = static_cast<char>(std::tolower(static_cast<unsigned char>(t[slash + 2])));
    const char stop = t[slash + 3];
    // Work goes on in a copy, so that an error found halfway does not leave settings half changed.
    LineSettings s = settings;
    s.baud = baud;
    s.dataBits = bits - '0';
    s.stopBits = stop - '0';
    switch (parity) {
    case 'n':
        s.parity = LineSettings::PARITY_NONE;
        break;
    case 'e':
        s.parity = LineSettings::PARITY_EVEN;
        break;
    case 'o':
        s.parity = LineSettings::PARITY_ODD;
        break;
    default:
        error = std::string("parity '") + t[slash + 2] + "' is not one of n, e, o";
        return false;
    }
    if (!IsSupportedBaud(s.baud)) {
        error = "baud rate " + std::to_string(baud) + " is not supported";
        return false;
    }
    if (!std::isdigit(static_cast<unsigned char>(bits)) || s.dataBits < kMinDataBits || s.dataBits > kMaxDataBits) {
        error = std::string("data bits '") + bits + "' are not 5 to 8";
        return false;
    }
    if (stop != '1' && stop != '2') {
        error = std::string("stop bits '") + stop + "' are not 1 or 2";
        return false;
    }
    settings = s;
    return true;
}

std::string FormatCompact(const LineSettings& settings)
{
    const char parity = settings.parity == LineSettings::PARITY_EVEN  ? 'e'
                        : settings.parity == LineSettings::PARITY_ODD ? 'o'
                                                                      : 'n';
    return std::to_string(settings.baud) + "/" + std::to_string(settings.dataBits) + parity +
           std::to_string(settings.stopBits);
}

// Checks the device first and the line values only for a tty. TCP needs a well-formed host and
// port, and a simulated device passes by its name alone, so odd baud or bit values are accepted
// for both.
bool Validate(const LineSettings& settings, std::string& error)
{
    switch (KindOf(settings.device)) {
    case DeviceKind::NONE:
        error = settings.device.empty()
                    ? "no device is given"
                    : "device \"" + settings.device + "\" is not a tty path, tcp://HOST:PORT, sim:hmp243 or sim:ptb220";
        return false;
    case DeviceKind::TCP: {
        std::string host;
        int port = 0;
        if (!SplitTcp(settings.device, host, port)) {
            error = "device \"" + settings.device + "\" is not of the form tcp://HOST:PORT with a port 1 to 65535";
            return false;
        }
        return true;
    }
    case DeviceKind::SIM:
        return true;
    case DeviceKind::SERIAL:
        break;
    }
    if (!IsSupportedBaud(settings.baud)) {
        error = "baud rate " + std::to_string(settings.baud) + " is not supported";
        return false;
    }
    if (settings.dataBits < kMinDataBits || settings.dataBits > kMaxDataBits) {
        error = "data bits " + std::to_string(settings.dataBits) + " are not 5 to 8";
        return false;
    }
    if (settings.stopBits != 1 && settings.stopBits != 2) {
        error = "stop bits " + std::to_string(settings.stopBits) + " are not 1 or 2";
        return false;
    }
    return true;
}

// Reads everything before it reports, so one error names all the missing values, or else all the
// bad ones. A missing number or parity is an error only for a tty, while other devices keep the
// defaults. Flow control may be absent for any device.
bool ReadConnection(Registry& key, LineSettings& settings, std::string& error)
{
    LineSettings s;
    std::string text;
    if (ReadText(key, kDevice, s.device) != Read::OK || Trim(s.device).empty()) {
        error = "no " + Quoted(kDevice) + " is set";
        return false;
    }
    s.device = Trim(s.device);
    // Has to be known before the values are read, since it decides whether an absent one goes on
    // the missing list.
    const bool serial = KindOf(s.device) == DeviceKind::SERIAL;

    std::vector<std::string> missing, bad;
    auto number = [&](const char* name, int& value) {
        switch (ReadNumber(key, name, value)) {
        case Read::MISSING:
            if (serial)
                missing.push_back(Quoted(name));
            break;
        case Read::BAD:
            bad.push_back(Quoted(name));
            break;
        case Read::OK:
            break;
        }
    };
    number(kBaud, s.baud);
    number(kDataBits, s.dataBits);
    switch (ReadText(key, kParity, text)) {
    case Read::MISSING:
        if (serial)
            missing.push_back(Quoted(kParity));
        break;
    case Read::BAD:
        bad.push_back(Quoted(kParity));
        break;
    case Read::OK:
        if (!ParseParity(text, s.parity))
            bad.push_back(Quoted(kParity) + " (\"" + text + "\" is not none, even or odd)");
        break;
    }
    number(kStopBits, s.stopBits);
    switch (ReadText(key, kFlowControl, text)) {
    case Read::MISSING:
        break;
    case Read::BAD:
        bad.push_back(Quoted(kFlowControl));
        break;
    case Read::OK:
        if (!ParseFlow(text, s.flowControl))
            bad.push_back(Quoted(kFlowControl) + " (\"" + text + "\" is not none, rtscts or xonxoff)");
        break;
    }
    // Missing values are reported ahead of bad ones; with both present, the bad ones show up only
    // after the missing ones are supplied.
    if (!missing.empty()) {
        error = "missing " + Joined(missing) + " for " + s.device;
        return false;
    }
    if (!bad.empty()) {
        error = "bad " + Joined(bad) + " for " + s.device;
        return false;
    }
    if (!Validate(s, error))
        return false;
    settings = s;
    return true;
}

// Each write comes before "&& ok" so that it is still attempted after an earlier one failed. The
// result is true only when all succeeded, so false can mean a partly updated key.
bool WriteConnection(Registry& key, const LineSettings& settings)
{
    bool ok = key.WriteString(kDevice, settings.device.c_str());
    ok = key.WriteInt(kBaud, settings.baud) && ok;
    ok = key.WriteInt(kDataBits, settings.dataBits) && ok;
    ok = key.WriteString(kParity, ParityName(settings.parity)) && ok;
    ok = key.WriteInt(kStopBits, settings.stopBits) && ok;
    ok = key.WriteString(kFlowControl, FlowControlName(settings.flowControl)) && ok;
    return ok;
}
