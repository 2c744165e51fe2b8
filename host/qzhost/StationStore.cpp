#include "host/qzhost/StationStore.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <limits>

#include "driverloader/LineSettings.h"
#include "host/qzhost/SettingsKey.h"
#include "host/sinks/RinexFormat.h"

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
    // A serial server's name is looked up now, not first at run time.
    std::string host;
    int port = 0;
    if (KindOf(device) == DeviceKind::TCP && SplitTcp(device, host, port)) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int err = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (found)
            ::freeaddrinfo(found);
        if (err != 0) {
            error = std::string(what) + ": host \"" + host + "\" of " + device + " cannot be found: " + gai_strerror(err);
            return false;
        }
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
    read.siteId = ReadText(*key, VALUE_SITE_ID);
    if (!read.siteId.empty() && !IsSiteId(read.siteId))
        read.siteId.clear();  // settings set refuses such ids; one written by hand names no file
    read.runBy = ReadText(*key, VALUE_RUN_BY);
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
        if (!options.siteId.empty())
            ok = key->WriteString(VALUE_SITE_ID, options.siteId.c_str()) && ok;
        if (!options.runBy.empty())
            ok = key->WriteString(VALUE_RUN_BY, options.runBy.c_str()) && ok;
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

namespace {

constexpr size_t MARKER_COLUMNS = 60;
constexpr size_t RUN_BY_COLUMNS = 20;
constexpr size_t SITE_CODE_LENGTH = 4;  // all that a 2.11 file name keeps

// The RINEX texts and the site id of a station with these values; the
// site id must not share its first four characters with another station's,
// or both would write into one 2.11 file.
bool CheckRinexValues(const std::string& name, const std::string& marker, const std::string& siteId,
                      const std::string& runBy, std::string& error)
{
    if (!IsRinexText(marker, MARKER_COLUMNS)) {
        error = "the RINEX marker \"" + marker + "\" (the station's name unless --marker is given) must be 1 to 60 "
                "printable ASCII characters";
        return false;
    }
    if (!IsRinexText(runBy, RUN_BY_COLUMNS)) {
        error = "--run-by \"" + runBy + "\" must be at most 20 printable ASCII characters";
        return false;
    }
    if (!siteId.empty() && !IsSiteId(siteId)) {
        error = "--site-id \"" + siteId + "\" must be four letters or digits, two digits and an ISO 3166 country code, "
                "such as NRTH00DEU";
        return false;
    }
    const std::string id = siteId.empty() ? DefaultSiteId(marker) : siteId;
    for (const std::string& other : ListStations()) {
        if (other == name)
            continue;
        const std::string otherId = EffectiveSiteId(other);
        if (otherId.compare(0, SITE_CODE_LENGTH, id, 0, SITE_CODE_LENGTH) == 0) {
            error = "its RINEX site id " + id + " shares its first four characters with station \"" + other + "\" (" +
                    otherId + "), so both would write one file; give --site-id";
            return false;
        }
    }
    return true;
}

}  // namespace

bool CheckNewStation(const std::string& name, const StationAddOptions& options, std::string& error)
{
    LineSettings probe, barometer;
    return CheckStationName(name, error) &&
           MakeConnection(options.probe, options.serial, Hmp243FactorySettings(), "probe", probe, error) &&
           (options.barometer.empty() || MakeConnection(options.barometer, options.barometerSerial,
                                                        Ptb220FactorySettings(), "barometer", barometer, error)) &&
           CheckRinexValues(name, options.marker.empty() ? name : options.marker, options.siteId, options.runBy, error);
}

std::string EffectiveSiteId(const std::string& name)
{
    SettingsKey key(StationKey(name), ARegistry::READ_ONLY);
    if (!key)
        return DefaultSiteId(name);
    const std::string id = ReadText(*key, VALUE_SITE_ID);
    if (IsSiteId(id))
        return id;
    const std::string marker = ReadText(*key, VALUE_MARKER);
    return DefaultSiteId(marker.empty() ? name : marker);
}

namespace {

// A station as station set leaves it: what is kept, with the changes.
struct StationChange {
    std::optional<LineSettings> probe;      // set: write the probe connection
    std::optional<LineSettings> barometer;  // set: write the barometer connection
    std::string barometerConnection;        // its name under Barometer Connections
    std::optional<bool> addBarometer;
};

// The connection kept at path, or the factory values when there is none.
LineSettings KeptConnection(const std::string& path, LineSettings factory)
{
    SettingsKey key(path, ARegistry::READ_ONLY);
    LineSettings kept = factory;
    std::string ignored;
    if (key && ReadConnection(*key, kept, ignored))
        return kept;
    if (key)
        factory.device = ReadText(*key, VALUE_DEVICE);
    return factory;
}

bool ChangedConnection(const std::string& path, const std::string& device, const std::string& compact,
                       LineSettings factory, const char* what, std::optional<LineSettings>& out, std::string& error)
{
    const LineSettings kept = KeptConnection(path, factory);
    LineSettings settings;
    if (!MakeConnection(device.empty() ? kept.device : device, compact, kept, what, settings, error))
        return false;
    out = settings;
    return true;
}

bool PlanChange(const std::string& name, const StationAddOptions& o, StationChange& change, std::string& error)
{
    SettingsKey key(StationKey(name), ARegistry::READ_ONLY);
    if (!key) {
        error = "no station \"" + name + "\" is kept";
        return false;
    }
    const std::string probePath = JoinKey(StationKey(name), PROBE_SUBKEY);
    if ((!o.probe.empty() || !o.serial.empty()) &&
        !ChangedConnection(probePath, o.probe, o.serial, Hmp243FactorySettings(), "probe", change.probe, error))
        return false;

    const bool hasBarometer = key->ReadBool(VALUE_ADD_BAROMETER, false);
    change.barometerConnection = ReadText(*key, VALUE_CONNECTION_NAME);
    if (change.barometerConnection.empty())
        change.barometerConnection = BAROMETER_CONNECTION;
    if (o.noBarometer) {
        change.addBarometer = false;
    } else if (!o.barometer.empty() || !o.barometerSerial.empty()) {
        if (!hasBarometer && o.barometer.empty()) {
            error = "station \"" + name + "\" has no barometer; give --barometer DEVICE with --barometer-serial";
            return false;
        }
        if (!ChangedConnection(ConnectionKey(name, change.barometerConnection), o.barometer, o.barometerSerial,
                               Ptb220FactorySettings(), "barometer", change.barometer, error))
            return false;
        change.addBarometer = true;
    }
    const std::string marker = !o.marker.empty() ? o.marker : ReadText(*key, VALUE_MARKER);
    std::string siteId = o.siteId;
    if (const std::string kept = ReadText(*key, VALUE_SITE_ID); siteId.empty() && IsSiteId(kept))
        siteId = kept;
    const std::string runBy = !o.runBy.empty() ? o.runBy : ReadText(*key, VALUE_RUN_BY);
    return CheckRinexValues(name, marker.empty() ? name : marker, siteId, runBy, error);
}

// Every write of station set, in one place.
bool WriteStationChange(const std::string& name, const StationAddOptions& o, const StationChange& change,
                        std::string& error)
{
    SettingsKey key(StationKey(name), ARegistry::READ_WRITE);
    if (!key) {
        error = "cannot write " + StationKey(name) + (key.Error().empty() ? "" : ": " + key.Error());
        return false;
    }
    bool ok = true;
    if (o.interval)
        ok = key->WriteInt(VALUE_INTERVAL, *o.interval) && ok;
    if (!o.marker.empty())
        ok = key->WriteString(VALUE_MARKER, o.marker.c_str()) && ok;
    if (o.position)
        ok = key->WriteString(VALUE_POSITION, FormatPosition(*o.position).c_str()) && ok;
    if (!o.siteId.empty())
        ok = key->WriteString(VALUE_SITE_ID, o.siteId.c_str()) && ok;
    if (!o.runBy.empty())
        ok = key->WriteString(VALUE_RUN_BY, o.runBy.c_str()) && ok;
    if (change.addBarometer) {
        ok = key->WriteBool(VALUE_ADD_BAROMETER, *change.addBarometer) && ok;
        if (*change.addBarometer)
            ok = key->WriteString(VALUE_CONNECTION_NAME, change.barometerConnection.c_str()) && ok;
    }
    if (!ok) {
        error = "cannot write the values of " + StationKey(name);
        return false;
    }
    if (change.probe && !WriteConnectionKey(JoinKey(StationKey(name), PROBE_SUBKEY), *change.probe, error))
        return false;
    if (change.barometer && !WriteConnectionKey(ConnectionKey(name, change.barometerConnection), *change.barometer, error))
        return false;
    return true;
}

}  // namespace

bool CheckStationChange(const std::string& name, const StationAddOptions& options, std::string& error)
{
    StationChange change;
    return PlanChange(name, options, change, error);
}

bool SetStation(const std::string& name, const StationAddOptions& options, std::string& error)
{
    StationChange change;
    return PlanChange(name, options, change, error) && WriteStationChange(name, options, change, error);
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
    line += ", site " + EffectiveSiteId(name);
    return line;
}

}  // namespace qzhost
