// The status page's HTTP server: read-only, on threads of its own, reading
// the status board and the histories as copies, so that nothing it does
// can hold up polling. Each connection carries one request, which the
// request gate checks before the HTTP library reads it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "clock/HostLog.h"
#include "statuspage/History.h"
#include "statuspage/HistoryRefill.h"
#include "statuspage/HttpAddress.h"
#include "statuspage/PageTime.h"
#include "status/StationStatus.h"

namespace qzhost {

struct StatusServerOptions {
    HttpAddress address;
    LogFn log;                       // empty: standard error
    std::function<PageTime()> now;   // the host's clock
    RefillSource refill;             // the sink file to fill the histories from
    int workers = 2;                 // requests served at once
    std::size_t queued = 16;         // connections waiting beyond those; more get 503
};

class StatusServer {
public:
    StatusServer(const StatusBoard& board, std::shared_ptr<HistoryStore> history, StatusServerOptions options);
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;
    ~StatusServer();

    // Takes the address; false with the reason. A public address is
    // warned about, since the page has no login.
    bool Bind(std::string& error);
    int Port() const;
    // Serves, and fills the histories of the stations on the board.
    void Start();
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qzhost
