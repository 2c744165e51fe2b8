/*
 * Reads, checks and writes the stations' settings, which are kept as a tree of keys below
 * STATIONS_KEY. For reading, the keys of one snapshot are gathered into StationPart entries, and
 * MakeConfig turns those of one station into a StationConfig with a fingerprint by which a change
 * is noticed. For changing, EditStore runs an edit that checks and writes within one write
 * transaction, committed when the edit returns true and dropped otherwise. CheckNewStation and
 * CheckStationChange run checks ahead of time and write nothing. A failure is reported as false,
 * with the reason in error.
 */
#include "qzhost/StationStore.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "driverloader/LineSettings.h"
#include "qzhost/SettingsKey.h"
#include "sinks/RinexFormat.h"

namespace qzhost {

namespace {

constexpr const char* BAROMETER_CONNECTION = "Barometer";
constexpr const char* DEMO_PROBE_DEVICE = "sim:hmp243";
constexpr const char* DEMO_BAROMETER_DEVICE = "sim:ptb220";

// MakeConfig looks up the same path without the station's part, so the two must be built from the
// same subkey and connection name.
std::string ConnectionKey(const std::string& station, const std::string& connection)
{
    return JoinKey(JoinKey(StationKey(station), BAROMETER_CONNECTIONS_SUBKEY), connection);
}

// The connection for a device with its compact line form, or the
// instrument's factory values when none is given.
bool MakeConnection(const std::string& device, const std::string& compact, LineSettings factory,
                    const char* what, LineSettings& settings, std::string& error)
{
    // The by-value copy takes all changes and settings is assigned at the very end, so a failure
    // leaves the caller's settings as they were. An empty compact form keeps the line values
    // passed in, which are the kept ones when ChangedConnection calls.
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
        // One socket type keeps getaddrinfo from listing an address once for each type. No service
        // is given: the name alone is tested, and nothing connects to the port.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int err = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        // Freed before err is looked at, so both outcomes are covered; found stays null when the
        // lookup gives no list.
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
    // The test of key comes first, since *key may be used only when the key was opened.
    if (!key || !WriteConnection(*key, settings)) {
        error = "cannot write " + path + (key.Error().empty() ? "" : ": " + key.Error());
        return false;
    }
    return true;
}

// Two 64-bit hashes of unlike kinds (FNV-1a, and a multiply-rotate over the
// same bytes, each ended by a mixer) make a change that keeps both a matter
// of 2^-128, never of the texts people write.
Fingerprint Digest(std::string_view text)
{
    constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
    constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;
    constexpr std::uint64_t GOLDEN = 0x9e3779b97f4a7c15ull;
    // The shifts carry high bits down and the multiplications carry low bits up, so that a change
    // in one input bit spreads over the whole result.
    auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    };
    std::uint64_t a = FNV_OFFSET;
    // The length goes into both hashes, here at the start of b and for a just before its last mix.
    std::uint64_t b = GOLDEN ^ text.size();
    for (const char c : text) {
        // Without the cast a byte from 0x80 up would be sign-extended where char is signed, and
        // would flip the upper 56 bits as well.
        const auto byte = static_cast<unsigned char>(c);
        a = (a ^ byte) * FNV_PRIME;
        b = ((b ^ byte) * GOLDEN);
        // A rotation by 23, as 23 + 41 = 64. Multiplying moves changes upward only, so the
        // rotation brings the high bits back to the low end for the next byte.
        b = (b << 23) | (b >> 41);
    }
    return Fingerprint{ mix(a ^ text.size()), mix(b) };
}

// One value as the fingerprint holds it: name, type and value.
void AppendValue(std::string& out, const Registry::Value& v)
{
    // The type letter keeps equal-looking values apart: a number 1 gives "i1", a true bool "b1"
    // and the text "1" gives "s1". A value that changes its type alone therefore changes the
    // fingerprint too.
    out.append(v.name).append("|");
    switch (v.type) {
    case Registry::TYPE_INT:
        out.append("i").append(std::to_string(v.number));
        break;
    case Registry::TYPE_BOOL:
        out.append(v.number ? "b1" : "b0");
        break;
    default:
        out.append("s").append(v.text);
        break;
    }
    out.append("\n");
}

// ASCII case, as the store compares names; nothing allocated, since every
// station's every value passes here on each reading.
bool SameName(std::string_view a, std::string_view b)
{
    // Folding works byte by byte and keeps the length, so texts of unlike length cannot match.
    // Bytes outside A to Z are compared as they are, which has to agree with FoldCase.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The pointer leads into values and is good as long as that vector stays unchanged.
const Registry::Value* FindValue(const std::vector<Registry::Value>& values, const char* name)
{
    for (const Registry::Value& v : values)
        if (SameName(v.name, name))
            return &v;
    return nullptr;
}

// A missing key (null values), a missing value and a value of another type all give an empty text,
// so callers treat the three alike.
std::string TextOf(const std::vector<Registry::Value>* values, const char* name)
{
    const Registry::Value* v = values ? FindValue(*values, name) : nullptr;
    return v && v->type == Registry::TYPE_STRING ? v->text : std::string();
}

// One key of a station's tree: its path below the station's key ("" for
// the station's own) and its values.
struct StationPart {
    std::string path;
    // Not owned: it points into the tree that ReadTree filled, which must outlive the part.
    const std::vector<Registry::Value>* values;
};

// Null means that there is no such key, while a key without values gives an empty vector;
// MakeConfig sets hasProbe by this difference.
const std::vector<Registry::Value>* PartValues(const std::vector<StationPart>& parts, const std::string& path)
{
    for (const StationPart& part : parts)
        if (SameName(part.path, path))
            return part.values;
    return nullptr;
}

// The configuration of a station from its keys, all of one snapshot.
StationConfig MakeConfig(const std::string& name, const std::vector<StationPart>& parts)
{
    StationConfig read;
    read.name = name;
    read.key = StationKey(name);
    read.probeKey = JoinKey(read.key, PROBE_SUBKEY);
    const std::vector<Registry::Value>* own = PartValues(parts, "");
    const Registry::Value* interval = own ? FindValue(*own, VALUE_INTERVAL) : nullptr;
    // A missing interval, or one that is not a number, leaves the default of StationConfig and
    // reports no problem.
    if (interval && interval->type == Registry::TYPE_INT) {
        // The range is tested on the stored number before the cast to int, so the cast cannot cut
        // it: 86400 is taken, 86401 sets intervalProblem and leaves the default. StationSet logs
        // the problem as a warning and starts the station all the same.
        if (interval->number < station_settings::MIN_INTERVAL || interval->number > 86400)
            read.intervalProblem = "interval " + std::to_string(interval->number) + " s is not 1 s to one day; " +
                                   std::to_string(DEFAULT_INTERVAL_SECONDS) + " s is used";
        else
            read.interval = static_cast<int>(interval->number);
    }
    read.marker = TextOf(own, VALUE_MARKER);
    read.siteId = TextOf(own, VALUE_SITE_ID);
    if (!read.siteId.empty() && !IsSiteId(read.siteId))
        read.siteId.clear();  // settings set refuses such ids; one written by hand names no file
    read.runBy = TextOf(own, VALUE_RUN_BY);
    const std::string position = TextOf(own, VALUE_POSITION);
    if (!position.empty()) {
        Position p;
        // A text that cannot be parsed leaves the position unset and is told as a problem, so a
        // bad position does not keep the station from starting.
        if (ParsePosition(position, p))
            read.position = p;
        else
            read.positionProblem = "sensor position \"" + position + "\" is not X,Y,Z,H; zeros are used";
    }
    const std::vector<Registry::Value>* probe = PartValues(parts, PROBE_SUBKEY);
    read.hasProbe = probe != nullptr;
    read.probeDevice = TextOf(probe, VALUE_DEVICE);
    const Registry::Value* add = own ? FindValue(*own, VALUE_ADD_BAROMETER) : nullptr;
    read.addBarometer = add && add->type == Registry::TYPE_BOOL && add->number;
    if (read.addBarometer) {
        // The station's own value names the subkey that holds the barometer's connection. If the
        // name or that key is missing, barometerDevice stays empty and the device checks pass over
        // it.
        const std::string connection = TextOf(own, VALUE_CONNECTION_NAME);
        if (!connection.empty())
            read.barometerDevice =
                TextOf(PartValues(parts, JoinKey(BAROMETER_CONNECTIONS_SUBKEY, connection)), VALUE_DEVICE);
    }
    std::string text;
    // Every part goes in with its path, so a value moved from one key to another changes the text,
    // and so do values that are not read above. ReadStations and ReadStation must pass the same
    // relative paths in the same order, or a retry would see other settings than Apply did and log
    // the failure again.
    for (const StationPart& part : parts) {
        text.append(part.path).append("\\\n");
        for (const Registry::Value& v : *part.values)
            AppendValue(text, v);
    }
    read.fingerprint = FingerprintOf(text);
    return read;
}

// False with the reason when the store could not be read; a missing key
// is no failure.
bool Readable(const SettingsKey& key, std::string& error)
{
    // True also covers a key that does not exist, so the caller still has to test the key before
    // using it.
    if (key || !key.Failed())
        return true;
    error = key.Error();
    return false;
}

// The stored name of a station under whatever case it was asked for.
bool StoredName(const std::string& name, std::string& stored, std::string& error)
{
    SettingsKey key(StationKey(name), ARegistry::READ_ONLY);
    if (!key) {
        error = key.Failed() ? key.Error() : "no station \"" + name + "\" is kept";
        return false;
    }
    const std::string path = key->GetKey();
    // The name is what follows the last backslash, so a path ending in "\North" gives "North".
    // That holds because CheckStationName allows no backslash in a name.
    const size_t split = path.rfind('\\');
    stored = split == std::string::npos ? path : path.substr(split + 1);
    return true;
}

// The same device seen through another name (a by-id link, "..") is the
// same device; a simulated one is never shared.
std::string DeviceIdentity(const std::string& device)
{
    // An empty result means that there is nothing to compare; callers must skip it, or two
    // simulated devices would count as one.
    if (device.empty() || device.rfind("sim:", 0) == 0)
        return {};
    if (device.front() == '/') {
        // With a null buffer realpath allocates the result, which has to be given back with free.
        // It fails for a path that does not exist, such as an unplugged adapter, and the name as
        // written then serves as the identity.
        if (char* real = realpath(device.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return device;
}

// Refuses devices that another station than name uses already, or the
// probe's device given to the barometer too.
bool CheckDevicesFree(const std::string& name, const StationAddOptions& options, std::string& error)
{
    const std::string probe = DeviceIdentity(options.probe);
    const std::string barometer = DeviceIdentity(options.barometer);
    // The first test matters: without it a station with both devices simulated would be refused,
    // as both identities are empty.
    if (!probe.empty() && probe == barometer) {
        error = "the probe and the barometer cannot share the device \"" + options.probe + "\"";
        return false;
    }
    std::vector<StationConfig> kept;
    if (!ReadStations(kept, error))
        return false;
    for (const StationConfig& other : kept) {
        // The station's own entry is passed over under any case, so that setting "north" does not
        // collide with the stored "North".
        if (FoldCase(other.name) == FoldCase(name))
            continue;
        for (const std::string* device : { &other.probeDevice, &other.barometerDevice }) {
            const std::string identity = DeviceIdentity(*device);
            if (identity.empty())
                continue;
            for (const std::string* mine : { &options.probe, &options.barometer }) {
                // identity is not empty here, so an option that was not given, or a simulated one,
                // cannot match. A barometer that is switched off has an empty barometerDevice and
                // does not hold its device against others.
                if (DeviceIdentity(*mine) == identity) {
                    error = "the device \"" + *mine + "\" is used by station \"" + other.name + "\" already";
                    return false;
                }
            }
        }
    }
    return true;
}

// Writes the keys of a station that is not kept; inside a transaction.
bool WriteStationKeys(const std::string& name, const StationAddOptions& options, const std::string& connectionName,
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
    if (!CheckDevicesFree(name, options, error))
        return false;
    // Nothing is written before this point. A failure further down leaves some values written,
    // which the rollback in EditStore takes back when the edit returns false.
    SettingsKey key(StationKey(name), ARegistry::READ_WRITE);
    if (!key) {
        error = "cannot write " + StationKey(name) + (key.Error().empty() ? "" : ": " + key.Error());
        return false;
    }
    bool ok = key->WriteInt(VALUE_INTERVAL, options.interval.value_or(DEFAULT_INTERVAL_SECONDS));
    // The write stands before "&& ok", so the remaining values are still written after a failure,
    // and a later success cannot hide an earlier failure.
    ok = key->WriteBool(VALUE_ADD_BAROMETER, addBarometer) && ok;
    ok = key->WriteString(VALUE_CONNECTION_NAME, addBarometer ? connectionName.c_str() : "") && ok;
    // An optional text that was not given gets no value at all; TextOf reads a missing one as
    // empty.
    if (!options.marker.empty())
        ok = key->WriteString(VALUE_MARKER, options.marker.c_str()) && ok;
    if (options.position)
        ok = key->WriteString(VALUE_POSITION, FormatPosition(*options.position).c_str()) && ok;
    if (!options.siteId.empty())
        ok = key->WriteString(VALUE_SITE_ID, options.siteId.c_str()) && ok;
    if (!options.runBy.empty())
        ok = key->WriteString(VALUE_RUN_BY, options.runBy.c_str()) && ok;
    if (!ok) {
        error = "cannot write the values of " + StationKey(name) + (key.Error().empty() ? "" : ": " + key.Error());
        return false;
    }
    // The barometer's connection is written after the probe's and only if there is one; the first
    // failure ends the chain and its reason stays in error.
    return WriteConnectionKey(JoinKey(StationKey(name), PROBE_SUBKEY), probe, error) &&
           (!addBarometer || WriteConnectionKey(ConnectionKey(name, connectionName), barometer, error));
}

// Deletes a kept station's keys; inside a transaction. found tells
// whether there was one.
bool DeleteStationKeys(const std::string& name, bool& found, std::string& error)
{
    // No such station is a success with found false: WriteStationConfig goes on and writes a new
    // one, while RemoveStation turns it into an error.
    found = false;
    SettingsKey stations(STATIONS_KEY, ARegistry::READ_ONLY);
    if (!Readable(stations, error))
        return false;
    if (!stations)
        return true;
    SettingsKey station(StationKey(name), ARegistry::READ_ONLY);
    if (!Readable(station, error))
        return false;
    if (!station)
        return true;
    found = true;
    if (!stations->DeleteKey(name.c_str())) {
        error = "cannot delete " + StationKey(name) + (stations.Error().empty() ? "" : ": " + stations.Error());
        return false;
    }
    return true;
}

}  // namespace

Fingerprint FingerprintOf(std::string_view text) { return Digest(text); }

std::string StationKey(const std::string& name) { return JoinKey(STATIONS_KEY, name); }

// Folds ASCII letters alone, as SameName does, so "North" becomes "north" and the bytes of other
// letters stay. Names must be folded on both sides before they are compared.
std::string FoldCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool CheckStationName(const std::string& name, std::string& error)
{
    if (name.empty()) {
        error = "a station needs a name";
        return false;
    }
    // A backslash separates keys, so a name "a\b" would be read back as a station "a" with a
    // subkey "b". The loop takes unsigned char because iscntrl is undefined for negative values.
    for (unsigned char c : name) {
        if (c == '\\' || std::iscntrl(c)) {
            error = "station name \"" + name + "\" may hold no '\\' and no control characters";
            return false;
        }
    }
    return true;
}

bool ReadStations(std::vector<StationConfig>& stations, std::string& error)
{
    stations.clear();
    std::vector<Registry::TreeKey> tree;
    if (!Registry::ReadTree(STATIONS_KEY, tree, error))
        return false;
    // Pre-order: a station's keys follow its own, up to the next station.
    std::string name;
    // The parts point into tree, which therefore has to live until the last finish.
    std::vector<StationPart> parts;
    // Runs when a new station begins and once more after the loop for the last one. The first call
    // finds name empty and adds nothing.
    auto finish = [&] {
        if (!name.empty())
            stations.push_back(MakeConfig(name, parts));
        parts.clear();
    };
    for (const Registry::TreeKey& key : tree) {
        // This is the stations key itself, whose values belong to no station.
        if (key.path.empty())
            continue;
        const size_t split = key.path.find('\\');
        // A path without a backslash is a station. With the paths "A", "A\x" and "B", the first
        // starts A, the second adds the part "x" to it, the third finishes A and starts B, and the
        // call after the loop finishes B.
        if (split == std::string::npos) {
            finish();
            name = key.path;
            parts.push_back({ "", &key.values });
        } else {
            parts.push_back({ key.path.substr(split + 1), &key.values });
        }
    }
    finish();
    return true;
}

bool ListStations(std::vector<std::string>& names, std::string& error)
{
    names.clear();
    SettingsKey stations(STATIONS_KEY, ARegistry::READ_ONLY);
    if (!Readable(stations, error))
        return false;
    // Without a stations key the list is empty and the call succeeds, as in a store that holds no
    // station yet.
    if (stations)
        names = stations->EnumKeys();
    return true;
}

bool ReadStation(const std::string& name, StationConfig& config, std::string& error)
{
    // Holds one snapshot over the name lookup and the tree, so the station cannot be changed or
    // removed between the two.
    Registry::Transaction snapshot(Registry::Transaction::READ);
    if (!snapshot.IsActive()) {
        error = snapshot.Error();
        return false;
    }
    std::string stored;
    if (!StoredName(name, stored, error))
        return false;
    std::vector<Registry::TreeKey> tree;
    if (!Registry::ReadTree(StationKey(stored).c_str(), tree, error))
        return false;
    if (tree.empty()) {
        error = "no station \"" + name + "\" is kept";
        return false;
    }
    std::vector<StationPart> parts;
    for (const Registry::TreeKey& key : tree)
        parts.push_back({ key.path, &key.values });
    // The config carries the stored spelling, not the one asked for, so that it matches the names
    // that ReadStations gives.
    config = MakeConfig(stored, parts);
    return true;
}

std::vector<SharedDevice> FindSharedDevices(const std::vector<const StationConfig*>& stations)
{
    std::vector<SharedDevice> shared;
    std::map<std::string, std::string> seen;  // identity, station
    for (const StationConfig* config : stations) {
        const StationConfig& station = *config;
        for (const std::string* device : { &station.probeDevice, &station.barometerDevice }) {
            const std::string identity = DeviceIdentity(*device);
            if (identity.empty())
                continue;
            // emplace does not replace an entry, so the first station in the order given stays the
            // holder. If A, B and C name one device, B and C are listed, both with A as holder.
            const auto [holder, fresh] = seen.emplace(identity, station.name);
            if (!fresh)
                shared.push_back({ *device, station.name, holder->second });
        }
    }
    return shared;
}

bool EditStore(const std::function<bool(std::string& error)>& edit, std::string& error)
{
    // A write transaction from the start, so that no other writer can come between what the edit
    // checks and what it writes. The edit has to fill error itself when it returns false.
    Registry::Transaction batch(Registry::Transaction::WRITE);
    if (!batch.IsActive()) {
        error = batch.Error();
        return false;
    }
    if (!edit(error))
        return false;  // rolled back
    if (!batch.Commit()) {
        error = batch.Error();
        return false;
    }
    return true;
}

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
    // Without an id of its own the station goes by the one made from its marker, so a new marker
    // alone can bring about a clash.
    const std::string id = siteId.empty() ? DefaultSiteId(marker) : siteId;
    std::vector<std::string> names;
    if (!ListStations(names, error))
        return false;
    for (const std::string& other : names) {
        if (other == name)
            continue;
        const std::string otherId = EffectiveSiteId(other);
        // "NRTH00DEU" and "NRTH01DEU" differ as ids but share "NRTH", and so they clash.
        if (otherId.compare(0, SITE_CODE_LENGTH, id, 0, SITE_CODE_LENGTH) == 0) {
            error = "its RINEX site id " + id + " shares its first four characters with station \"" + other + "\" (" +
                    otherId + "), so both would write one file; give --site-id";
            return false;
        }
    }
    return true;
}

}  // namespace

// Tells early what is wrong with the options and throws the parsed connections away. Whether the
// name is taken and the devices are free is left to AddStation, which tests both inside its
// transaction.
bool CheckNewStation(const std::string& name, const StationAddOptions& options, std::string& error)
{
    LineSettings probe, barometer;
    return CheckStationName(name, error) &&
           MakeConnection(options.probe, options.serial, Hmp243FactorySettings(), "probe", probe, error) &&
           (options.barometer.empty() || MakeConnection(options.barometer, options.barometerSerial,
                                                        Ptb220FactorySettings(), "barometer", barometer, error)) &&
           CheckRinexValues(name, options.marker.empty() ? name : options.marker, options.siteId, options.runBy, error);
}

// Takes the kept id if it is valid, else one made from the marker, else one made from the name. A
// key that is missing or cannot be read also leads to the name, so the caller gets an id but no
// sign of a failure.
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
    // An empty optional leaves what is kept alone. addBarometer thus has three states: unset
    // changes nothing, false switches the barometer off and true switches it on.
    std::optional<LineSettings> probe;      // set: write the probe connection
    std::optional<LineSettings> barometer;  // set: write the barometer connection
    std::string barometerConnection;        // its name under Barometer Connections
    std::optional<bool> addBarometer;
};

// The connection kept at path, or the factory values when there is none.
LineSettings KeptConnection(const std::string& path, LineSettings factory)
{
    SettingsKey key(path, ARegistry::READ_ONLY);
    // ReadConnection fills a copy, so that a failed read which set some fields does not spoil the
    // factory values. In that case the kept device name is still taken over, with the factory
    // line.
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
    // The kept settings go to MakeConnection in place of the factory ones, so a new device alone
    // keeps the line as it was, and a new line alone keeps the device. The outcome is validated as
    // a whole in both cases.
    const LineSettings kept = KeptConnection(path, factory);
    LineSettings settings;
    if (!MakeConnection(device.empty() ? kept.device : device, compact, kept, what, settings, error))
        return false;
    out = settings;
    return true;
}

// Works out the change without writing, so that CheckStationChange can use it alone and SetStation
// ahead of its writes.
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
    // A station added without a barometer has an empty name stored here, and needs one if it gets
    // a barometer now.
    if (change.barometerConnection.empty())
        change.barometerConnection = BAROMETER_CONNECTION;
    // This comes first, so noBarometer wins over a barometer given along with it.
    if (o.noBarometer) {
        change.addBarometer = false;
    } else if (!o.barometer.empty() || !o.barometerSerial.empty()) {
        // Line settings alone need a barometer to apply to. One that is switched off does not
        // count, even if its connection is still kept.
        if (!hasBarometer && o.barometer.empty()) {
            error = "station \"" + name + "\" has no barometer; give --barometer DEVICE with --barometer-serial";
            return false;
        }
        if (!ChangedConnection(ConnectionKey(name, change.barometerConnection), o.barometer, o.barometerSerial,
                               Ptb220FactorySettings(), "barometer", change.barometer, error))
            return false;
        change.addBarometer = true;
    }
    // What is checked is what the station will end up with: the new value where one is given, else
    // the kept one. A kept id that is not valid counts as none, so the id then follows the marker.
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
    // Options that are empty or unset leave the kept values as they are.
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
    // Tests whether the change says anything about the barometer; the value itself is read with *
    // below. Switching off writes just the flag, so the connection and its name stay and serve
    // again when a barometer is given later.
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

// The plan is dropped. Clashes of devices with other stations are looked for in SetStation, not
// here.
bool CheckStationChange(const std::string& name, const StationAddOptions& options, std::string& error)
{
    StationChange change;
    return PlanChange(name, options, change, error);
}

bool SetStation(const std::string& name, const StationAddOptions& options, std::string& error)
{
    // Planned and written in one transaction: what was checked is what is
    // changed, and a kill leaves the station as it was or changed whole.
    return EditStore(
        [&](std::string& why) {
            StationChange change;
            return PlanChange(name, options, change, why) && CheckDevicesFree(name, options, why) &&
                   WriteStationChange(name, options, change, why);
        },
        error);
}

bool AddStation(const std::string& name, const StationAddOptions& options, std::string& error)
{
    return EditStore(
        [&](std::string& why) {
            SettingsKey existing(StationKey(name), ARegistry::READ_ONLY);
            if (existing) {
                // The path is cut after STATIONS_KEY and one backslash, so the message shows the
                // name as stored: adding "north" reports an existing "North".
                why = "station \"" + std::string(existing->GetKey()).substr(std::string(STATIONS_KEY).size() + 1) +
                      "\" exists already; remove it first";
                return false;
            }
            // A key that could not be read is not a free name; without this test a failed read
            // would pass for one.
            if (existing.Failed()) {
                why = existing.Error();
                return false;
            }
            // Checked again inside the transaction: another add may have
            // taken the site id since.
            return CheckRinexValues(name, options.marker.empty() ? name : options.marker, options.siteId,
                                    options.runBy, why) &&
                   WriteStationKeys(name, options, BAROMETER_CONNECTION, why);
        },
        error);
}

// The old keys are deleted first, so that a value missing from options does not live on from
// before. Both steps share one transaction, so if the writing fails the old station is still
// there.
bool WriteStationConfig(const std::string& name, const StationAddOptions& options, std::string& error)
{
    return EditStore(
        [&](std::string& why) {
            bool found = false;
            return DeleteStationKeys(name, found, why) && WriteStationKeys(name, options, BAROMETER_CONNECTION, why);
        },
        error);
}

bool RemoveStation(const std::string& name, std::string& error)
{
    return EditStore(
        [&](std::string& why) {
            bool found = false;
            if (!DeleteStationKeys(name, found, why))
                return false;
            if (!found)
                why = "no station \"" + name + "\" is kept";
            return found;
        },
        error);
}

bool EnsureDefaultStation(bool& created, std::string& error)
{
    created = false;
    // Sets an edit that wrote the station apart from one that had nothing to do, as EditStore
    // returns true for both.
    bool wrote = false;
    const bool ok = EditStore(
        [&](std::string& why) {
            std::vector<StationConfig> kept;
            if (!ReadStations(kept, why))
                return false;
            StationAddOptions demo;
            demo.probe = DEMO_PROBE_DEVICE;
            demo.barometer = DEMO_BAROMETER_DEVICE;
            for (const StationConfig& station : kept) {
                // One station with a probe, whatever its name, is enough to leave the store as it
                // is.
                if (station.hasProbe)
                    return true;  // nothing to write
                // An interval set before the first run (for a quick look) is kept.
                if (FoldCase(station.name) == FoldCase(DEMO_STATION) && station.intervalProblem.empty())
                    demo.interval = station.interval;
            }
            bool found = false;
            // A demo station that is kept without a probe is replaced whole; the interval taken
            // over above is what remains of it.
            wrote = DeleteStationKeys(DEMO_STATION, found, why) &&
                    WriteStationKeys(DEMO_STATION, demo, DEMO_BAROMETER, why);
            return wrote;
        },
        error);
    // wrote alone is not enough, since the commit may still fail after the edit: then ok is false
    // and nothing was created.
    created = ok && wrote;
    return ok;
}

bool DescribeStation(const std::string& name, std::string& line, std::string& error)
{
    // One snapshot for all the keys read below, so the line cannot mix values from before and
    // after a change.
    Registry::Transaction snapshot(Registry::Transaction::READ);
    if (!snapshot.IsActive()) {
        error = snapshot.Error();
        return false;
    }
    SettingsKey key(StationKey(name), ARegistry::READ_ONLY);
    // A station that does not exist is described as gone and counts as a success; a key that
    // cannot be read is a failure.
    if (!key) {
        if (key.Failed()) {
            error = key.Error();
            return false;
        }
        line = name + ": gone";
        return true;
    }
    line = name + ": interval " + std::to_string(key->ReadInt(VALUE_INTERVAL, DEFAULT_INTERVAL_SECONDS)) + " s";
    bool failed = false;
    // Gives a text in every case, so the line is built to its end. A connection that is missing or
    // does not parse merely shows in the text, while one that cannot be read also sets failed,
    // which makes the whole call return false.
    auto describe = [&](const std::string& path) {
        SettingsKey connection(path, ARegistry::READ_ONLY);
        if (!connection) {
            if (connection.Failed()) {
                failed = true;
                error = connection.Error();
            }
            return std::string("(missing)");
        }
        LineSettings settings;
        std::string why;
        if (!ReadConnection(*connection, settings, why))
            return ReadText(*connection, VALUE_DEVICE, "?") + " (" + why + ")";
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
    return !failed;
}

}  // namespace qzhost
