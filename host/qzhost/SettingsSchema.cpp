/*
 * Knows which settings the host reads and which texts it can use for them. Each table row joins a
 * name to its type, the wording of its range and a check function. FindKnownValue splits the key's
 * path and picks the table by its depth and subkey; CheckKnownValue then runs the row's check and
 * builds the refusal from the row's wording. Rows are static, so a pointer to one stays valid.
 * Wording and check are separate, so a changed limit has to be changed in both.
 */
#include "qzhost/SettingsSchema.h"

#include <strings.h>

#include <cstring>

#include "driverloader/LineSettings.h"
#include "qzhost/StationStore.h"
#include "sinks/RinexFormat.h"

namespace qzhost {

namespace {

constexpr size_t MARKER_COLUMNS = 60;  // RINEX MARKER NAME, A60
constexpr size_t RUN_BY_COLUMNS = 20;  // RINEX PGM / RUN BY / DATE, A20

// The limits are compared only after the parse succeeded: "86400" passes, while "86401" and "ten"
// do not.
bool Interval(const std::string& text)
{
    int seconds = 0;
    return ParseInt(text, seconds) && seconds >= MIN_INTERVAL_SECONDS && seconds <= MAX_INTERVAL_SECONDS;
}
bool Flag(const std::string& text)
{
    bool value = false;
    return ParseBool(text, value);
}
// The name serves as one element of a key path, where a backslash would make two levels of it.
// Empty text passes.
bool KeyElement(const std::string& text) { return text.find('\\') == std::string::npos; }
bool Marker(const std::string& text) { return !text.empty() && IsRinexText(text, MARKER_COLUMNS); }
bool RunBy(const std::string& text) { return IsRinexText(text, RUN_BY_COLUMNS); }
bool PositionText(const std::string& text)
{
    Position p;
    return ParsePosition(text, p);
}
bool SiteIdText(const std::string& text) { return IsSiteId(text); }
// Validate judges a whole set of line settings, so the text is put into one that is otherwise left
// at its defaults. Its reason is dropped, because the refusal uses the table's wording.
bool DeviceText(const std::string& text)
{
    LineSettings settings;
    settings.device = text;
    std::string ignored;
    return Validate(settings, ignored);
}
bool Baud(const std::string& text)
{
    int baud = 0;
    return ParseInt(text, baud) && IsSupportedBaud(baud);
}
bool DataBits(const std::string& text)
{
    int bits = 0;
    return ParseInt(text, bits) && bits >= 5 && bits <= 8;
}
// Compared as text although the value is stored as an int, so "01" is refused even where it would
// parse as 1.
bool StopBits(const std::string& text) { return text == "1" || text == "2"; }
// The words must match in case, unlike the names of keys and values: "None" is refused.
bool Parity(const std::string& text) { return text == "none" || text == "even" || text == "odd"; }
bool Flow(const std::string& text) { return text == "none" || text == "rtscts" || text == "xonxoff"; }

const KnownValue STATION_VALUES[] = {
    { VALUE_INTERVAL, ValueKind::INT, "a whole number of seconds, 1 to 86400", Interval },
    { VALUE_ADD_BAROMETER, ValueKind::BOOL, "true or false", Flag },
    { VALUE_CONNECTION_NAME, ValueKind::STRING, "a connection's name, without '\\'", KeyElement },
    { VALUE_MARKER, ValueKind::STRING, "printable ASCII, 1 to 60 characters", Marker },
    { VALUE_POSITION, ValueKind::STRING, "X,Y,Z,H in metres, each within +-99999999.9999", PositionText },
    { VALUE_SITE_ID, ValueKind::STRING,
      "nine characters: four letters or digits, two digits, an ISO 3166 country code (such as NRTH00DEU)",
      SiteIdText },
    { VALUE_RUN_BY, ValueKind::STRING, "printable ASCII, at most 20 characters", RunBy },
};

// One table for both kinds of connection, the probe's and the barometers'; a row added here
// applies to both.
const KnownValue CONNECTION_VALUES[] = {
    { VALUE_DEVICE, ValueKind::STRING, "a tty path, tcp://HOST:PORT, sim:hmp243 or sim:ptb220", DeviceText },
    { "Baud Rate", ValueKind::INT, "a standard baud rate, 50 to 230400 (such as 4800 or 9600)", Baud },
    { "Data Bits", ValueKind::INT, "5 to 8", DataBits },
    { "Parity", ValueKind::STRING, "none, even or odd", Parity },
    { "Stop Bits", ValueKind::INT, "1 or 2", StopBits },
    { "Flow Control", ValueKind::STRING, "none, rtscts or xonxoff", Flow },
};

// Empty elements are kept: "A\" gives "A" and "", and an empty key gives one empty element. The
// result therefore has at least one element, and an extra backslash changes the depth that
// FindKnownValue goes by.
std::vector<std::string> Elements(const std::string& key)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t split = key.find('\\', start);
        parts.push_back(key.substr(start, split == std::string::npos ? std::string::npos : split - start));
        if (split == std::string::npos)
            return parts;
        start = split + 1;
    }
}

// The table is taken by reference to keep its length N, which a plain pointer would lose.
template <size_t N>
const KnownValue* Lookup(const KnownValue (&values)[N], const std::string& name)
{
    for (const KnownValue& value : values)
        if (strcasecmp(name.c_str(), value.name) == 0)
            return &value;
    return nullptr;
}

const char* KindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::INT:
        return "int";
    case ValueKind::BOOL:
        return "bool";
    case ValueKind::STRING:
        break;
    }
    return "string";
}

}  // namespace

const KnownValue* FindKnownValue(const std::string& key, const std::string& name)
{
    const std::vector<std::string> parts = Elements(key);
    // Keys are found without regard to case, as the store finds them.
    auto is = [](const std::string& part, const char* name) { return strcasecmp(part.c_str(), name) == 0; };
    // The length is tested first, since a key of one element, the stations key itself, holds no
    // known values.
    if (parts.size() < 2 || !is(parts[0], STATIONS_KEY))
        return nullptr;
    if (parts.size() == 2)
        return Lookup(STATION_VALUES, name);
    // The depth has to fit exactly: "Stations\North\Probe" has 3 elements and matches, while a key
    // below it has 4 and would need the barometer subkey in third place.
    if ((parts.size() == 3 && is(parts[2], PROBE_SUBKEY)) ||
        (parts.size() == 4 && is(parts[2], BAROMETER_CONNECTIONS_SUBKEY)))
        return Lookup(CONNECTION_VALUES, name);
    return nullptr;
}

bool CheckKnownValue(const KnownValue& known, const std::string& key, const std::string& text,
                     const std::optional<ValueKind>& type, std::string& error)
{
    const std::string where = std::string(known.name) + " in " + key;
    // A type given on the command line must be the known one, even if the text would fit both.
    // Without a type only the text is checked.
    if (type && *type != known.kind) {
        error = where + " is a " + KindName(known.kind) + " value (" + known.range + "), not a " + KindName(*type);
        return false;
    }
    // Interval with "90000" fails here and gives "Interval in Stations\North must be a whole
    // number of seconds, 1 to 86400, not "90000"".
    if (!known.check(text)) {
        error = where + " must be " + known.range + ", not \"" + text + "\"";
        return false;
    }
    return true;
}

}  // namespace qzhost
