/*
 * Serves the stations' status over a Unix socket, and holds the client side that asks for it.
 * Start claims the folder and the socket path and then launches a thread that runs Serve; the
 * destructor wakes that thread through an eventfd and joins it. Serve takes one client at a time:
 * Answer checks who is asking, reads one line, and replies with a table or JSON built from a
 * snapshot of the board. Closing the connection marks the end of the reply, which AskHost waits
 * for.
 */
#include "status/ControlSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sinks/TextFormat.h"

namespace qzhost {

using qzposix::UniqueFd;

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr int IO_TIMEOUT_MS = 2000;  // a client that stalls is dropped
// A longer request is cut here and then matches neither known word.
constexpr size_t MAX_REQUEST = 64;
constexpr const char* MISSING = "-";

// An unset variable and an empty one give the same result, so the callers test for empty alone.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error)
{
    address = {};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path would leave no room for its terminating zero, hence >= and the +
    // 1 in the copy.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path " + path + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The limit holds for each single recv or send, not for the whole exchange. 2000 ms becomes 2 s
// and 0 microseconds.
void SetTimeouts(int fd)
{
    timeval limit{ IO_TIMEOUT_MS / 1000, (IO_TIMEOUT_MS % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// send may take part of the text, so the loop goes on from where it stopped. A timeout counts as
// failure; a signal does not.
bool WriteAll(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // process by default.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A folder of our own: made 0700, or already there, ours and closed to others.
bool OwnFolder(const std::string& folder, std::string& error)
{
    if (::mkdir(folder.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test. Write bits alone are tested: an existing folder of mode 0755 passes, one of 0775 does
    // not.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & S_IWOTH) != 0 || (st.st_mode & S_IWGRP) != 0) {
        error = folder + " is not a folder of this user's that others cannot write";
        return false;
    }
    return true;
}

std::string Age(const StationStatus& s, double nowUtc)
{
    if (!s.last)
        return MISSING;
    // A last sample ahead of this clock counts as age 0. floor keeps 59.9 from being printed as
    // 60.
    const double age = std::max(0.0, nowUtc - s.lastUtc);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", std::floor(age));
    return text;
}

std::string LastSample(const StationStatus& s)
{
    if (!s.last)
        return MISSING;
    // The pressure column is left out for the state NONE alone; in other states a missing pressure
    // shows as "-".
    return AlignedValues(s.last->Of(s.name), s.barometer != BarometerState::NONE);
}

// Pads to a width counted in bytes; longer text comes back uncut.
std::string Cell(std::string text, size_t width, bool right = false)
{
    if (text.size() >= width)
        return text;
    return right ? std::string(width - text.size(), ' ') + text : text + std::string(width - text.size(), ' ');
}

std::string NumberOrNull(double value) { return IsMissing(value) ? "null" : FormatNumber(value); }

}  // namespace

// The first variable that is set and not empty decides, and a folder in /tmp named after the user
// id is the last resort.
std::string RuntimeFolder()
{
    if (std::string own = Env("QZHOST_RUNTIME_DIR"); !own.empty())
        return own;
    // The service manager may list several folders with colons between them; "/run/a:/run/b" gives
    // "/run/a". Without a colon the whole text is used.
    if (std::string service = Env("RUNTIME_DIRECTORY"); !service.empty())
        return service.substr(0, service.find(':'));
    if (std::string xdg = Env("XDG_RUNTIME_DIR"); !xdg.empty())
        return xdg + "/qzhost";
    return "/tmp/qzhost-" + std::to_string(::geteuid());
}

std::vector<std::string> RuntimeFolderCandidates()
{
    std::vector<std::string> folders = { RuntimeFolder() };
    // A fixed place is added if it is not RuntimeFolder's own choice, so no folder is listed
    // twice.
    for (const std::string& other : { std::string("/run/qzhost"), "/tmp/qzhost-" + std::to_string(::geteuid()) })
        if (std::find(folders.begin(), folders.end(), other) == folders.end())
            folders.push_back(other);
    return folders;
}

std::string ControlSocketName(const std::string& settingsPath)
{
    // One file, one name, however its path was written.
    std::error_code ignored;
    // Makes the path absolute and resolves links and dots as far as the path exists. On an error
    // the result is empty, and the loop below hashes the path as given.
    const std::string path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(settingsPath, ignored), ignored).string();
    // FNV-1a of the path keeps the name short whatever the path is.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path.empty() ? settingsPath : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[40];
    // Sixteen hex digits with leading zeros keep the name at 26 characters, which matters because
    // socket paths are short.
    std::snprintf(name, sizeof name, "host-%016llx.sock", static_cast<unsigned long long>(hash));
    return name;
}

std::string StatusTable(const std::vector<StationStatus>& stations, double nowUtc,
                        const std::optional<OutboxStatus>& outbox)
{
    const std::vector<std::string> heads = { "STATION", "STATE",   "DEVICE", "LAST SAMPLE",
                                             "AGE",     "SAMPLES", "LOST",   "UNANSWERED" };
    std::vector<std::vector<std::string>> rows = { heads };
    for (const StationStatus& s : stations)
        rows.push_back({ s.name, StateName(s.state), s.device.empty() ? MISSING : s.device, LastSample(s), Age(s, nowUtc),
                         std::to_string(s.samples), std::to_string(s.lost), std::to_string(s.unansweredPolls) });
    // Widths need all rows first, the heading among them, so that the columns fit with no stations
    // too.
    std::vector<size_t> widths(heads.size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        // Columns from index 4, AGE, hold numbers and are aligned to the right.
        for (size_t i = 0; i < row.size(); ++i)
            line += (i ? "  " : "") + Cell(row[i], widths[i], i >= 4);
        out += line + "\n";
    }
    // No outbox means no line at all, while an empty one still reports 0 samples.
    if (outbox) {
        out += "outbox: " + std::to_string(outbox->depth) + (outbox->depth == 1 ? " sample" : " samples") + " waiting";
        if (outbox->depth > 0)
            out += ", oldest " + FormatNumber(OldestAge(*outbox, nowUtc)) + " s old";
        out += "\n";
    }
    return out;
}

std::string StatusJson(const std::vector<StationStatus>& stations, double nowUtc)
{
    std::string out = "[";
    for (size_t i = 0; i < stations.size(); ++i) {
        const StationStatus& s = stations[i];
        out += i ? ",\n " : "";
        out += "{\"station\":" + JsonString(s.name) + ",\"state\":" + JsonString(StateName(s.state)) +
               ",\"device\":" + JsonString(s.device) + ",\"barometer\":" + JsonString(StateName(s.barometer)) +
               ",\"interval_s\":" + std::to_string(s.interval);
        // Without a sample the time and age are null and the three reading keys are absent, so a
        // reader must allow for both.
        if (s.last) {
            out += ",\"last_utc\":" + JsonString(IsoUtc(s.lastUtc)) +
                   ",\"age_s\":" + FormatNumber(std::max(0.0, std::floor(nowUtc - s.lastUtc))) +
                   ",\"temperature_c\":" + NumberOrNull(s.last->temperature) +
                   ",\"humidity_percent\":" + NumberOrNull(s.last->humidity) +
                   ",\"pressure_hpa\":" + NumberOrNull(s.last->pressure);
        } else {
            out += ",\"last_utc\":null,\"age_s\":null";
        }
        out += ",\"samples\":" + std::to_string(s.samples) + ",\"lost\":" + std::to_string(s.lost) +
               ",\"unanswered_polls\":" + std::to_string(s.unansweredPolls) + ",\"problem\":" + JsonString(s.problem) +
               "}";
    }
    return out + "]\n";
}

ControlSocket::ControlSocket(const StatusBoard& board, std::function<double()> utcNow)
    : m_board(board), m_utcNow(std::move(utcNow))
{
}

ControlSocket::~ControlSocket()
{
    // The order matters: the thread uses the descriptors and the board reference, so it must have
    // ended before the members go.
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop.Get(), &one, sizeof one);
        m_thread.join();
    }
    // m_path is set by a successful Start alone, so a failed one does not remove a socket that
    // belongs to another host.
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

// Must succeed at most once per object, since assigning to m_thread while it is running would
// terminate the process.
bool ControlSocket::Start(const std::string& folder, const std::string& name, std::string& error)
{
    if (!OwnFolder(folder, error))
        return false;
    const std::string path = folder + "/" + name;
    sockaddr_un address;
    if (!MakeAddress(path, address, error))
        return false;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A connection proves that a living host holds the path. Otherwise the file is removed,
    // because bind fails on a name that exists.
    if (probe.Valid() && ::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        error = "another host answers on " + path;
        return false;
    }
    ::unlink(path.c_str());  // left by a host that ended without cleaning up
    UniqueFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen.Valid() || ::bind(listen.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen.Get(), 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    m_stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!m_stop.Valid()) {
        // The text is made before unlink, which could change errno.
        error = std::string("cannot make an eventfd: ") + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    // The members are in place before the thread starts, as Serve reads both descriptors at once.
    m_listen = std::move(listen);
    m_path = path;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void ControlSocket::Serve()
{
    for (;;) {
        pollfd fds[2] = { { m_listen.Get(), POLLIN, 0 }, { m_stop.Get(), POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so waiting clients do not delay the stop.
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            UniqueFd client(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.Valid())
                Answer(client.Get());
        }
    }
}

void ControlSocket::Answer(int client)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, not the client. This process's own user and root are
    // let through.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        WriteAll(client, "error: not this host's user\n");
        return;
    }
    SetTimeouts(client);
    std::string request;
    char byte = 0;
    // Reads up to the line break, the end of input, an error or timeout, or the size limit.
    // Whatever has come by then is taken as the request.
    while (request.size() < MAX_REQUEST && ::recv(client, &byte, 1, 0) == 1 && byte != '\n')
        request += byte;
    // Both replies work from this copy and one reading of the clock, so the ages within a reply
    // agree.
    const std::vector<StationStatus> stations = m_board.Snapshot();
    const double now = m_utcNow();
    if (request == "json")
        WriteAll(client, StatusJson(stations, now));
    else if (request == "table")
        WriteAll(client, StatusTable(stations, now, m_board.Outbox()));
    else
        WriteAll(client, "error: ask for table or json\n");
}

bool AskHost(const std::string& path, const std::string& request, std::string& answer, std::string& error)
{
    sockaddr_un address;
    if (!MakeAddress(path, address, error))
        return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid() || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "no host answers on " + path + ": " + std::strerror(errno);
        return false;
    }
    SetTimeouts(fd.Get());
    if (!WriteAll(fd.Get(), request + "\n")) {
        error = "cannot ask the host on " + path + ": " + std::strerror(errno);
        return false;
    }
    answer.clear();
    char buffer[4096];
    // The reply carries no length, so it is read until the host closes the connection.
    for (;;) {
        const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "the host on " + path + " did not answer: " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    // A table starts with its heading and JSON with a bracket, so this prefix marks a refusal. It
    // is 7 characters long; the message is the rest of that first line.
    if (answer.rfind("error: ", 0) == 0) {
        error = "the host on " + path + " refused: " + answer.substr(7, answer.find('\n') - 7);
        return false;
    }
    return true;
}

}  // namespace qzhost
