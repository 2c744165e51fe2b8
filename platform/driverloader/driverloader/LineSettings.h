// The values of one connection, as kept in the settings store, and the
// compact line form "9600/7e1" (baud / data bits, parity letter, stop bits)
// that the host and the connection sheet show and accept.
#pragma once

#include <string>

class Registry;

struct LineSettings {
    enum Parity { PARITY_NONE, PARITY_EVEN, PARITY_ODD };
    enum FlowControl { FLOW_NONE, FLOW_RTSCTS, FLOW_XONXOFF };

    std::string device;  // a tty path, tcp://HOST:PORT or sim:NAME
    int baud = 9600;
    int dataBits = 8;
    Parity parity = PARITY_NONE;
    int stopBits = 1;
    FlowControl flowControl = FLOW_NONE;
};

// The factory line settings of the instruments (device left empty).
LineSettings Hmp243FactorySettings();  // 4800/7e1
LineSettings Ptb220FactorySettings();  // 9600/7e1

// Sets baud, data bits, parity and stop bits from "9600/7e1"; the rest of
// settings is left as it was. False with the reason otherwise, and settings
// unchanged.
bool ParseCompact(const std::string& text, LineSettings& settings, std::string& error);
std::string FormatCompact(const LineSettings& settings);

// Checks the device and, for a serial device, the line values.
bool Validate(const LineSettings& settings, std::string& error);

// Reads "Device", "Baud Rate", "Data Bits", "Parity", "Stop Bits" and "Flow
// Control" from the key. A serial device needs the four line values; false
// names the ones missing or wrong.
bool ReadConnection(Registry& key, LineSettings& settings, std::string& error);
bool WriteConnection(Registry& key, const LineSettings& settings);

// Helpers shared with the driver.
enum class DeviceKind { NONE, SERIAL, TCP, SIM };
DeviceKind KindOf(const std::string& device);
bool IsSupportedBaud(int baud);
const char* ParityName(LineSettings::Parity parity);            // "none", "even", "odd"
const char* FlowControlName(LineSettings::FlowControl flow);    // "none", "rtscts", "xonxoff"
// tcp://HOST:PORT split; false when malformed.
bool SplitTcp(const std::string& device, std::string& host, int& port);
