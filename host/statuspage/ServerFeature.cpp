// The entry of qzhost-http.so.
#include "statuspage/ServerFeature.h"

#include "qzhost/Feature.h"

namespace qzhost {

namespace {

// Passes each call on to the StatusServer it owns, which so needs no virtual methods itself.
class LoadedServer final : public PageServer {
public:
    LoadedServer(const StatusBoard& board, std::shared_ptr<HistoryStore> history, StatusServerOptions options)
        : m_server(board, std::move(history), std::move(options))
    {
    }
    bool Bind(std::string& error) override { return m_server.Bind(error); }
    int Port() const override { return m_server.Port(); }
    void Start() override { m_server.Start(); }
    void Stop() override { m_server.Stop(); }

private:
    StatusServer m_server;
};

std::unique_ptr<PageServer> MakeServer(const StatusBoard& board, std::shared_ptr<HistoryStore> history,
                                       StatusServerOptions options)
{
    return std::make_unique<LoadedServer>(board, std::move(history), std::move(options));
}

// The ABI number comes first, so that a loader can compare it before it touches the function
// pointer.
constexpr StatusPageFeature FEATURE = { StatusPageFeature::ABI, &MakeServer };

}  // namespace

}  // namespace qzhost

// Has C linkage so that it can be looked up by its plain name. The result points to a static
// object: it must not be freed, nor used once the library is unloaded.
extern "C" const void* QzHostFeature() { return &qzhost::FEATURE; }
