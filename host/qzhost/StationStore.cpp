#include "host/qzhost/StationStore.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "driverloader/LineSettings.h"
#include "host/qzhost/SettingsKey.h"

namespace qzhost {

namespace {

constexpr const char* BAROMETER_CONNECTION = "Barometer";
constexpr const char* DEMO_PROBE_DEVICE = "sim:hmp243";
constexpr const char* DEMO_BAROMETER_DEVICE = "sim:ptb220";

std::string ConnectionKey(const std::string& station, const std::string& connection)
{
    return JoinKey(JoinKey(StationKey(station), BAROMETER_CONNECTIONS_SUBKEY), connection);
}

// The connection for a device with its compact line form, or the
// instrument's factory values when none is given.
bool MakeConnection(const std::string& device, const std::string& compact, LineSettings factory,
                    const char* what, LineSettings& settings, std::string& error)
{
    factory.device = device;
    if (!compact.empty() && !ParseCompact(compact, factory, error)) {
        error = std::string(what) + " line \"" + compact + "\": " + error;
        return false;
    }
    if (!Validate(factory, error)) {
        error = std::string(what) + ": " + error;
        return false;
    }
    settings = factory;
    return true;
}

bool WriteConnectionKey(const std::string& path, const LineSettings& settings, std::string& error)
{
    SettingsKey key(path, ARegistry::READ_WRITE);
    if (!key || !WriteConnection(*key, settings)) {
        error = "cannot write " + path + (key.Error().empty() ? "" : ": " + key.Error());
        return false;
    }
    return true;
}

// Appends every value and sub-key below key, in the store's order.
void Fingerprint(Registry& key, const std::string& path, std::string& out)
{
    for (const std::string& name : key.EnumValues()) {
        out += path + "|" + name + "|";
        switch (key.GetValueType(name.c_str())) {
        case Registry::TYPE_INT:
            out += "i" + std::to_string(key.ReadInt(name.c_str(), 0));
            break;
        case Registry::TYPE_BOOL:
            out += key.ReadBool(name.c_str(), false) ? "b1" : "b0";
            break;
        default:
            out += "s" + ReadText(key, name.c_str());
            break;
        }
        out += '\n';
    }
    for (const std::string& sub : key.EnumKeys()) {
        const std::string subPath = JoinKey(path, sub);
        SettingsKey child(subPath, ARegistry::READ_ONLY);
        out += subPath + "\\\n";
        if (child)
            Fingerprint(*child, subPath, out);
    }
}

bool WriteStation(const std::string& name, const StationAddOptions& options, const std::string& connectionName,
                  std::string& error);

}  // namespace

std::string StationKey(const std::string& name) { return JoinKey(STATIONS_KEY, name); }

bool CheckStationName(const std::string& name, std::string& error)
{
    if (name.empty()) {
        error = "a station needs a name";
        return false;
    }
    for (unsigned char c : name) {
        if (c == '\\' || std::iscntrl(c)) {
            error = "station name \"" + name + "\" may hold no '\\' and no control characters";
            return false;
        }
    }
    return true;
}

std::vector<std::string> ListStations()
{
    SettingsKey stations(STATIONS_KEY, ARegistry::READ_ONLY);
    return stations ? stations->EnumKeys() : std::vector<std::string>();
}

bool ReadStation(const std::string& name, StationConfig& config, std::string& error)
{
    StationConfig read;
    read.name = name;
    read.key = StationKey(name);
    read.probeKey = JoinKey(read.key, PROBE_SUBKEY);
    SettingsKey key(read.key, ARegistry::READ_ONLY);
    if (!key) {
        error = "no station \"" + name + "\" is kept" + (key.Error().empty() ? "" : ": " + key.Error());
        return false;
    }
    const long interval = key->ReadInt(VALUE_INTERVAL, DEFAULT_INTERVAL_SECONDS);
    if (interval < station_settings::MIN_INTERVAL || interval > 86400) {
        read.intervalProblem = "interval " + std::to_string(interval) + " s is not 1 s to one day; " +
                               std::to_string(DEFAULT_INTERVAL_SECONDS) + " s is used";
    } else {
        read.interval = static_cast<int>(interval);
    }
    read.marker = ReadText(*key, VALUE_MARKER);
    read.addBarometer = key->ReadBool(VALUE_ADD_BAROMETER, false);
    const std::string position = ReadText(*key, VALUE_POSITION);
    if (!position.empty()) {
        Position p;
        if (ParsePosition(position, p))
            read.position = p;
        else
            read.positionProblem = "sensor position \"" + position + "\" is not X,Y,Z,H; zeros are used";
    }
    Fingerprint(*key, read.key, read.fingerprint);
    config = std::move(read);
    return true;
}

namespace {

bool WriteStation(const std::string& name, const StationAddOptions& options, const std::string& connectionName,
                  std::string& error)
{
    if (!CheckStationName(name, error))
        return false;
    LineSettings probe, barometer;
    if (!MakeConnection(options.probe, options.serial, Hmp243FactorySettings(), "probe", probe, error))
        return false;
    const bool addBarometer = !options.barometer.empty();
    if (addBarometer &&
        !MakeConnection(options.barometer, options.barometerSerial, Ptb220FactorySettings(), "barometer", barometer,
                        error))
        return false;
    if (SettingsKey existing(StationKey(name), ARegistry::READ_ONLY); existing) {
        error = "station \"" + name + "\" exists already; remove it first";
        return false;
    }

    bool ok = false;
    {
        SettingsKey key(StationKey(name), ARegistry::READ_WRITE);
        if (!key) {
            error = "cannot write " + StationKey(name) + (key.Error().empty() ? "" : ": " + key.Error());
            return false;
        }
        ok = key->WriteInt(VALUE_INTERVAL, options.interval.value_or(DEFAULT_INTERVAL_SECONDS));
        ok = key->WriteBool(VALUE_ADD_BAROMETER, addBarometer) && ok;
        ok = key->WriteString(VALUE_CONNECTION_NAME, addBarometer ? connectionName.c_str() : "") && ok;
        if (!options.marker.empty())
            ok = key->WriteString(VALUE_MARKER, options.marker.c_str()) && ok;
        if (options.position)
            ok = key->WriteString(VALUE_POSITION, FormatPosition(*options.position).c_str()) && ok;
        if (!ok)
            error = "cannot write the values of " + StationKey(name);
    }
    ok = ok && WriteConnectionKey(JoinKey(StationKey(name), PROBE_SUBKEY), probe, error);
    if (ok && addBarometer)
        ok = WriteConnectionKey(ConnectionKey(name, connectionName), barometer, error);
    if (!ok) {
        std::string ignored;
        RemoveStation(name, ignored);  // leave no half station behind
    }
    return ok;
}

}  // namespace

bool CheckNewStation(const std::string& name, const StationAddOptions& options, std::string& error)
{
    LineSettings probe, barometer;
    return CheckStationName(name, error) &&
           MakeConnection(options.probe, options.serial, Hmp243FactorySettings(), "probe", probe, error) &&
           (options.barometer.empty() || MakeConnection(options.barometer, options.barometerSerial,
                                                        Ptb220FactorySettings(), "barometer", barometer, error));
}

bool AddStation(const std::string& name, const StationAddOptions& options, std::string& error)
{
    return WriteStation(name, options, BAROMETER_CONNECTION, error);
}

bool RemoveStation(const std::string& name, std::string& error)
{
    SettingsKey stations(STATIONS_KEY, ARegistry::READ_ONLY);
    if (!stations || !SettingsKey(StationKey(name), ARegistry::READ_ONLY)) {
        error = "no station \"" + name + "\" is kept";
        return false;
    }
    if (!stations->DeleteKey(name.c_str())) {
        error = "cannot delete " + StationKey(name);
        return false;
    }
    return true;
}

bool EnsureDefaultStation(bool& created, std::string& error)
{
    created = false;
    for (const std::string& name : ListStations())
        if (SettingsKey(JoinKey(StationKey(name), PROBE_SUBKEY), ARegistry::READ_ONLY))
            return true;
    StationAddOptions demo;
    demo.probe = DEMO_PROBE_DEVICE;
    demo.barometer = DEMO_BAROMETER_DEVICE;
    // An interval set before the first run (for a quick look) is kept.
    if (SettingsKey existing(StationKey(DEMO_STATION), ARegistry::READ_ONLY); existing) {
        const long interval = existing->ReadInt(VALUE_INTERVAL, DEFAULT_INTERVAL_SECONDS);
        if (interval >= 1 && interval <= std::numeric_limits<int>::max())
            demo.interval = static_cast<int>(interval);
        if (!RemoveStation(DEMO_STATION, error))
            return false;
    }
    if (!WriteStation(DEMO_STATION, demo, DEMO_BAROMETER, error))
        return false;
    created = true;
    return true;
}

std::string DescribeStation(const std::string& name)
{
    SettingsKey key(StationKey(name), ARegistry::READ_ONLY);
    if (!key)
        return name + ": gone";
    std::string line = name + ": interval " + std::to_string(key->ReadInt(VALUE_INTERVAL, DEFAULT_INTERVAL_SECONDS)) + " s";
    auto describe = [](const std::string& path) {
        SettingsKey connection(path, ARegistry::READ_ONLY);
        if (!connection)
            return std::string("(missing)");
        LineSettings settings;
        std::string error;
        if (!ReadConnection(*connection, settings, error))
            return ReadText(*connection, VALUE_DEVICE, "?") + " (" + error + ")";
        return settings.device + " " + FormatCompact(settings);
    };
    line += ", probe " + describe(JoinKey(StationKey(name), PROBE_SUBKEY));
    if (key->ReadBool(VALUE_ADD_BAROMETER, false)) {
        const std::string connection = ReadText(*key, VALUE_CONNECTION_NAME);
        line += ", barometer " + describe(ConnectionKey(name, connection));
    } else {
        line += ", no barometer";
    }
    const std::string marker = ReadText(*key, VALUE_MARKER);
    if (!marker.empty())
        line += ", marker " + marker;
    return line;
}

}  // namespace qzhost
