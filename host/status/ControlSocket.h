// The running host's control socket: a Unix stream socket in the runtime
// folder, one per settings file, through which qzhost status reads the
// status board. A client writes one request line ("table" or "json") and
// reads the answer until the host closes. Only the host's own user and
// root are answered; the socket changes nothing in the host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "status/StationStatus.h"
#include "posix/UniqueFd.h"

namespace qzhost {

// Where a host makes its socket: $QZHOST_RUNTIME_DIR, else systemd's
// $RUNTIME_DIRECTORY, else $XDG_RUNTIME_DIR/qzhost, else /tmp/qzhost-UID.
std::string RuntimeFolder();
// Where a client looks, in order: the above, then /run/qzhost, where the
// service keeps it.
std::vector<std::string> RuntimeFolderCandidates();
// The socket's file name for a settings file: the same path, the same name.
std::string ControlSocketName(const std::string& settingsPath);

// The answers, also used by tests: one aligned row per station, then with
// MQTT a line on the outbox; or a JSON array of objects, which scripts read
// as it is, so the outbox stays out of it. nowUtc gives the ages.
std::string StatusTable(const std::vector<StationStatus>& stations, double nowUtc,
                        const std::optional<OutboxStatus>& outbox = std::nullopt);
std::string StatusJson(const std::vector<StationStatus>& stations, double nowUtc);

class ControlSocket {
public:
    ControlSocket(const StatusBoard& board, std::function<double()> utcNow);
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;
    ~ControlSocket();

    // Makes the folder (mode 0700) and the socket and answers on a thread
    // of its own; false with the reason. A socket that another host still
    // answers on is left to it.
    bool Start(const std::string& folder, const std::string& name, std::string& error);
    const std::string& Path() const { return m_path; }

private:
    void Serve();
    void Answer(int client);

    const StatusBoard& m_board;
    std::function<double()> m_utcNow;
    qzposix::UniqueFd m_listen;
    qzposix::UniqueFd m_stop;  // eventfd that ends the thread
    std::string m_path;
    std::thread m_thread;
};

// Asks the host at path; false with the reason when none answers.
bool AskHost(const std::string& path, const std::string& request, std::string& answer, std::string& error);

}  // namespace qzhost
