// qzhost configure NAME: the station's barometer page on the terminal. The
// page itself writes the settings and restarts the barometer channel when it
// is confirmed. The log is kept meanwhile and printed once the terminal is
// given back, since lines written under the page would tear the screen.
// Built into qzhost-terminal.so.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "driverloader/Driver.h"
#include "clock/GpsClock.h"
#include "clock/HostLog.h"
#include "qzhost/Commands.h"
#include "qzhost/ConfigureFeature.h"
#include "qzhost/Feature.h"
#include "qzhost/HostObjects.h"
#include "qzhost/LogHandlerScope.h"
#include "qzhost/ModuleHandle.h"
#include "qzhost/StationStore.h"
#include "terminal/TerminalPresenter.h"
#include "host_sdk/QZLogOutput.h"
#include "kernel/Object.h"
#include "kernel/Registry.h"
#include "windowing/CPropertySheet.h"

namespace qzhost {

namespace {

// Information stands as it is; the operator's eye should catch the rest.
std::string Marked(int level, const std::string& text)
{
    if (level == LOG_ERROR)
        return "error: " + text;
    return level == LOG_WARNING ? "warning: " + text : text;
}

// The log while the page is up: every text kept, the latest shown under
// the page. Connections may report from their own threads.
class KeptLog final : public QZLogOutput, public Error_Handler {
public:
    explicit KeptLog(qzterm::TerminalPresenter& presenter) : m_presenter(presenter) {}

    void Write(int level, const std::string& text)
    {
        const std::string line = Marked(level, text);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        }
        m_presenter.SetStatus(line);
    }
    LogFn Fn()
    {
        return [this](int level, const std::string& text) { Write(level, text); };
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

    // QZUnknown: lives as long as the command.
    QZUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }
    // QZLogOutput
    int GetLevel() override { return LOG_INFO; }
    void Message(const char* text) override { Write(LOG_INFO, text ? text : ""); }
    void Warning(const char* text) override { Write(LOG_WARNING, text ? text : ""); }
    void Error(int, const char* text) override { Write(LOG_ERROR, text ? text : ""); }
    // Error_Handler
    void Error(const Object*, int, const char* text) override { Write(LOG_WARNING, text ? text : ""); }

private:
    qzterm::TerminalPresenter& m_presenter;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class PresenterScope {
public:
    explicit PresenterScope(qzwin::Presenter* presenter) { qzwin::SetPresenter(presenter); }
    ~PresenterScope() { qzwin::SetPresenter(nullptr); }
    PresenterScope(const PresenterScope&) = delete;
    PresenterScope& operator=(const PresenterScope&) = delete;
};

struct DriverRelease {
    void operator()(QZWeatherHMP* driver) const { driver->Release(); }
};
using DriverPtr = std::unique_ptr<QZWeatherHMP, DriverRelease>;

// The page goes back to the driver that made it.
struct PageRelease {
    QZWeatherHMP* driver;
    void operator()(CPropertyPage* page) const { driver->DeletePropertyPage(page); }
};
using PagePtr = std::unique_ptr<CPropertyPage, PageRelease>;

// Shows the page until the operator closes the sheet; its result, or -1
// with the reason.
LONG_PTR ShowPage(const StationConfig& config, qzterm::TerminalPresenter& presenter, HostRoot& root,
                  GpsClock& clock, std::string& error)
{
    ModuleHandle module;
    if (!module.Load(DefaultModulePath(), root, error))
        return -1;
    // Declared in the order they depend on each other, so they end backwards.
    DriverPtr driver(module.Factory()->CreateDecoder(nullptr, &clock));
    if (!driver) {
        error = "the module made no driver";
        return -1;
    }
    driver->LoadSettings(CString(config.key));
    PagePtr page(driver->CreatePropertyPage(), PageRelease{ driver.get() });
    if (!page) {
        error = "the driver made no page";
        return -1;
    }
    if (!presenter.Open(stdin, stdout, error))
        return -1;
    LONG_PTR result = -1;
    {
        PresenterScope shown(&presenter);
        CPropertySheet sheet(("Station " + config.name).c_str());
        sheet.AddPage(page.get());
        result = sheet.DoModal();
    }
    presenter.Close();
    if (result < 0)
        error = "the page cannot be shown";
    return result;
}

// The barometer connections of a station: folded name, stored name and
// everything kept in each.
using Connections = std::map<std::string, std::pair<std::string, std::string>>;

bool ReadConnections(const StationConfig& config, Connections& connections, std::string& error)
{
    connections.clear();
    std::vector<Registry::TreeKey> tree;
    if (!Registry::ReadTree((config.key + "\\" + BAROMETER_CONNECTIONS_SUBKEY).c_str(), tree, error))
        return false;
    for (const Registry::TreeKey& key : tree) {
        if (key.path.empty())
            continue;
        const std::string name = key.path.substr(0, key.path.find('\\'));
        auto& entry = connections[FoldCase(name)];
        entry.first = name;
        entry.second += key.path + "\n";
        for (const Registry::Value& v : key.values)
            entry.second += v.name + "=" + std::to_string(v.type) + ":" + v.text + ":" + std::to_string(v.number) + "\n";
    }
    return true;
}

// New..., Edit... and Delete write the store at once, whatever button
// closes the page: what they did, for the closing line.
std::string ConnectionChanges(const Connections& before, const Connections& after)
{
    std::vector<std::string> parts;
    auto list = [&](const char* what, const std::vector<std::string>& names) {
        if (names.empty())
            return;
        std::string part = std::string("connection") + (names.size() > 1 ? "s " : " ");
        for (size_t i = 0; i < names.size(); ++i)
            part += (i ? ", \"" : "\"") + names[i] + "\"";
        parts.push_back(part + " " + what);
    };
    std::vector<std::string> deleted, added, changed;
    for (const auto& [folded, entry] : before) {
        auto now = after.find(folded);
        if (now == after.end())
            deleted.push_back(entry.first);
        else if (now->second.second != entry.second)
            changed.push_back(entry.first);
    }
    for (const auto& [folded, entry] : after)
        if (!before.count(folded))
            added.push_back(entry.first);
    list("deleted", deleted);
    list("added", added);
    list("changed", changed);
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? "; " : "") + parts[i];
    return text;
}

}  // namespace

int ConfigureStation(const CommandLine& line)
{
    StationConfig config;
    std::string error;
    if (!ReadStation(line.name, config, error)) {
        ReportError("configure: " + error);
        return EXIT_FAILURE_RUN;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        ReportError("configure: needs a terminal on standard input and output; without one, change the "
                    "settings with qzhost settings set");
        return EXIT_USAGE;
    }

    Connections before;
    if (!ReadConnections(config, before, error)) {
        ReportError("configure: " + error);
        return EXIT_FAILURE_RUN;
    }

    qzterm::TerminalPresenter presenter;
    KeptLog log(presenter);
    HostApp app;
    GpsClockOptions clockOptions;
    clockOptions.log = log.Fn();
    GpsClock clock(std::move(clockOptions));
    LONG_PTR result = -1;
    {
        LogHandlerScope handler(&log);
        HostRoot root(log);
        result = ShowPage(config, presenter, root, clock, error);
    }

    for (const std::string& text : log.Lines())
        std::printf("%s\n", EscapeLogText(text).c_str());
    if (result < 0) {
        std::fflush(stdout);
        ReportError("configure: " + error);
        return EXIT_FAILURE_RUN;
    }
    Connections after;
    std::string changes;
    if (ReadConnections(config, after, error))
        changes = ConnectionChanges(before, after);
    else
        changes = "the connections cannot be read again (" + error + ")";
    const std::string name = EscapeLogText(config.name);
    if (result == IDOK)
        std::printf("Station %s: the barometer settings were saved%s.\n", name.c_str(),
                    changes.empty() ? "" : ("; " + EscapeLogText(changes)).c_str());
    else if (changes.empty())
        std::printf("Station %s: cancelled; the barometer settings were left as they were.\n", name.c_str());
    else
        std::printf("Station %s: cancelled; the page's choice was not stored, but %s.\n", name.c_str(),
                    EscapeLogText(changes).c_str());
    return EXIT_OK;
}

namespace {

constexpr ConfigureFeature FEATURE = { ConfigureFeature::ABI, &ConfigureStation };

}  // namespace

}  // namespace qzhost

extern "C" const void* QzHostFeature() { return &qzhost::FEATURE; }
