/*
 * Turns the typed texts of a connection into line settings, and settings back into texts. The
 * checks stop at the first wrong field and hand back its sentence. Values gather in a local copy
 * that reaches the caller after the last check, so a failure leaves the caller's settings
 * untouched.
 */
#include "connsheet/ConnectionChecks.h"

#include <charconv>

namespace connsheet {
namespace {

// The whole text must be one number: from_chars skips no leading blanks and takes no plus sign,
// and the end test refuses leftovers. So "8" passes, while " 8", "+8" and "8x" fail.
bool ToInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

}  // namespace

bool CheckConnection(const ConnectionFields& fields, LineSettings& settings, std::string& problem)
{
    if (fields.name.empty()) {
        problem = "Name: a connection needs a name.";
        return false;
    }
    // The name becomes a key under the path, where a backslash separates levels: "a\b" would land
    // in a key b below a.
    if (fields.name.find('\\') != std::string::npos) {
        problem = "Name: a name must not hold a \\.";
        return false;
    }
    LineSettings out;
    out.device = fields.device;
    std::string why;
    // Validate is called here for its reason alone; its result is not needed.
    if (KindOf(out.device) == DeviceKind::NONE) {
        Validate(out, why);
        problem = "Device: " + why + ".";
        return false;
    }
    // The line values are checked for every kind of device, so a tcp or sim connection needs
    // well-formed ones too.
    if (!ToInt(fields.baud, out.baud) || !IsSupportedBaud(out.baud)) {
        problem = "Baud Rate: \"" + fields.baud + "\" is not a baud rate the serial ports support.";
        return false;
    }
    if (!ToInt(fields.dataBits, out.dataBits) || out.dataBits < 5 || out.dataBits > 8) {
        problem = "Data Bits: give 5, 6, 7 or 8.";
        return false;
    }
    // The match is exact, case included: "even" passes, "Even" does not.
    if (fields.parity == ParityName(LineSettings::PARITY_NONE))
        out.parity = LineSettings::PARITY_NONE;
    else if (fields.parity == ParityName(LineSettings::PARITY_EVEN))
        out.parity = LineSettings::PARITY_EVEN;
    else if (fields.parity == ParityName(LineSettings::PARITY_ODD))
        out.parity = LineSettings::PARITY_ODD;
    else {
        problem = "Parity: give none, even or odd.";
        return false;
    }
    if (!ToInt(fields.stopBits, out.stopBits) || out.stopBits < 1 || out.stopBits > 2) {
        problem = "Stop Bits: give 1 or 2.";
        return false;
    }
    if (fields.flowControl == FlowControlName(LineSettings::FLOW_NONE))
        out.flowControl = LineSettings::FLOW_NONE;
    else if (fields.flowControl == FlowControlName(LineSettings::FLOW_RTSCTS))
        out.flowControl = LineSettings::FLOW_RTSCTS;
    else if (fields.flowControl == FlowControlName(LineSettings::FLOW_XONXOFF))
        out.flowControl = LineSettings::FLOW_XONXOFF;
    else {
        problem = "Flow Control: give none, rtscts or xonxoff.";
        return false;
    }
    if (!Validate(out, why)) {
        problem = "Device: " + why + ".";
        return false;
    }
    settings = out;
    return true;
}

// Parity and flow control get their texts from the same functions CheckConnection compares with,
// so an unedited field is recognised again.
ConnectionFields FieldsOf(const std::string& name, const LineSettings& settings)
{
    return { name,
             settings.device,
             std::to_string(settings.baud),
             std::to_string(settings.dataBits),
             ParityName(settings.parity),
             std::to_string(settings.stopBits),
             FlowControlName(settings.flowControl) };
}

}  // namespace connsheet
