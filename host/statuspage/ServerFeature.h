// The status page's server as a feature of qzhost (qzhost-http.so, which
// alone links the HTTP library and what it pulls in): opened by qzhost run
// when a page is asked for.
#pragma once

#include <memory>
#include <string>

#include "statuspage/History.h"
#include "statuspage/StatusServer.h"
#include "status/StationStatus.h"

namespace qzhost {

// A StatusServer, as the run holds it.
class PageServer {
public:
    virtual ~PageServer() = default;
    virtual bool Bind(std::string& error) = 0;
    virtual int Port() const = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

struct StatusPageFeature {
    static constexpr const char* FILE = "qzhost-http.so";
    static constexpr int ABI = 1;

    int abi;
    std::unique_ptr<PageServer> (*makeServer)(const StatusBoard& board, std::shared_ptr<HistoryStore> history,
                                              StatusServerOptions options);
};

}  // namespace qzhost
