// The commands that run inside a feature of their own: qzhost collect and
// qzhost configure.
#include "mqtt/NetworkFeature.h"
#include "qzhost/Commands.h"
#include "qzhost/ConfigureFeature.h"
#include "qzhost/Feature.h"

namespace qzhost {

namespace {

template <class Table, class Run>
int RunInFeature(const char* command, Run run)
{
    std::string error;
    const Table* feature = OpenFeature<Table>(error);
    if (!feature) {
        ReportError(std::string(command) + ": " + error);
        return EXIT_FAILURE_RUN;
    }
    return run(*feature);
}

}  // namespace

int RunCollector(const CommandLine& line)
{
    return RunInFeature<qzmqtt::NetworkFeature>("collect", [&](const auto& f) { return f.runCollector(line); });
}

int RunConfigure(const CommandLine& line)
{
    return RunInFeature<ConfigureFeature>("configure", [&](const auto& f) { return f.configure(line); });
}

}  // namespace qzhost
