#include "driverloader/Driver.h"

#include <sys/epoll.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "Device.h"
#include "IoLoop.h"
#include "SerialDevice.h"
#include "SimDevice.h"
#include "TcpDevice.h"
#include "driverloader/DriverTuning.h"
#include "driverloader/LineSettings.h"
#include "kernel/Buffered_Byte_Server.h"
#include "kernel/Registry.h"
#include "windowing/PostTally.h"

namespace {

// Commands are short; this much unwritten means the device does not take
// them, and more would only pile up.
constexpr std::size_t kMaxQueued = 65536;
constexpr long kReadChunk = 4096;
// Reads per wake-up of one connection, so that a chatty device does not
// starve the others.
constexpr int kReadsPerTurn = 16;
// A held connection reads again once its window has taken this many of its
// chunks back down; a wake for every chunk taken would cost more.
constexpr int kResumeAt = CDriver::MAX_CHUNKS_IN_FLIGHT / 2;

std::atomic<Error_Handler*> g_logHandler{nullptr};
std::mutex g_tuningLock;
drv::Tuning g_tuning;
std::atomic<int> g_maxInFlightAll{CDriver::MAX_CHUNKS_IN_FLIGHT_ALL};

// The chunks of every connection that their windows have not yet taken,
// and the connections that hold back until enough of them are.
class AllInFlight {
public:
    // Never ends: a driver may still end while the process exits.
    static AllInFlight& Get()
    {
        static AllInFlight* const all = new AllInFlight;
        return *all;
    }

    const std::shared_ptr<qzwin::PostTally>& Tally() const { return m_tally; }

    // True while every connection is to hold back; this one is then woken
    // on its loop once enough is taken. waiting is the connection's own,
    // kept under the lock here.
    bool Holds(drv::IoHandler* handler, drv::IoLoop* loop, bool& waiting)
    {
        if (!Over())
            return false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!waiting) {
                m_waiters.push_back({handler, loop, &waiting});
                waiting = true;
            }
        }
        // Enough may have been taken before it was among the waiters.
        return Over();
    }

    // Once this returns, the connection is not woken from here.
    void Forget(drv::IoHandler* handler, bool& waiting)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!waiting)
            return;
        m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                       [handler](const Waiter& w) { return w.handler == handler; }),
                        m_waiters.end());
        waiting = false;
    }

private:
    struct Waiter {
        drv::IoHandler* handler;
        drv::IoLoop* loop;
        bool* waiting;
    };

    AllInFlight()
        : m_tally(std::make_shared<qzwin::PostTally>(&AllInFlight::Taken, this))
    {
    }

    static void Taken(void* self, int left)
    {
        if (left == g_maxInFlightAll.load(std::memory_order_relaxed) / 2)
            static_cast<AllInFlight*>(self)->WakeAll();
    }

    bool Over() const { return m_tally->Waiting() >= g_maxInFlightAll.load(std::memory_order_relaxed); }

    // Under the lock, so that a connection cannot end while it is woken.
    void WakeAll()
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const Waiter& w : m_waiters) {
            *w.waiting = false;
            w.loop->Wake(w.handler);
        }
        m_waiters.clear();
    }

    std::mutex m_lock;
    std::vector<Waiter> m_waiters;
    const std::shared_ptr<qzwin::PostTally> m_tally;
};

void Tell(Error_Handler* handler, const Object* source, int code, const std::string& text)
{
    if (handler != nullptr)
        handler->Error(source, code, text.c_str());
    Error_Handler* log = g_logHandler.load();
    if (log != nullptr && log != handler)
        log->Error(source, code, text.c_str());
}

std::string ConfigOf(const LineSettings& s)
{
    switch (KindOf(s.device)) {
    case DeviceKind::SERIAL: {
        const char parity = s.parity == LineSettings::PARITY_EVEN  ? 'E'
                            : s.parity == LineSettings::PARITY_ODD ? 'O'
                                                                   : 'N';
        std::string text = s.device + " " + std::to_string(s.baud) + " " + std::to_string(s.dataBits) + parity +
                           std::to_string(s.stopBits);
        if (s.flowControl != LineSettings::FLOW_NONE)
            text += std::string(" ") + FlowControlName(s.flowControl);
        return text;
    }
    case DeviceKind::TCP:
        return "tcp " + s.device.substr(6);
    case DeviceKind::SIM:
    case DeviceKind::NONE:
        break;
    }
    return s.device;
}

}  // namespace

namespace drv {

void SetTuning(const Tuning& tuning)
{
    std::lock_guard<std::mutex> g(g_tuningLock);
    g_tuning = tuning;
    g_maxInFlightAll = tuning.chunksInFlightAll > 0 ? tuning.chunksInFlightAll : CDriver::MAX_CHUNKS_IN_FLIGHT_ALL;
}

Tuning GetTuning()
{
    std::lock_guard<std::mutex> g(g_tuningLock);
    return g_tuning;
}

}  // namespace drv

using drv::Clock;
using drv::IoNow;
using drv::Device;

// A connection in one heap block: the driver, its state, its byte server
// and client, its device (in With) and its texts (after the object).
struct CDriver::Impl : public CDriver, public drv::IoHandler, public Byte_Sink {
    enum Link {
        IDLE,        // not started
        CONNECTING,  // a TCP connect is under way after a loss
        OPEN,
        AWAY,        // lost; reopened when the back-off is over
    };

    // The name, the configuration and the device path, each ended by a
    // zero; the configuration of a sim: device is its path.
    struct Texts {
        std::string_view name;
        std::string_view config;
        std::string_view device;

        std::size_t Bytes() const
        {
            return name.size() + 1 + device.size() + 1 + (config == device ? 0 : config.size() + 1);
        }
    };

    // The device lives in the most-derived object, which also ends it.
    template <class D>
    struct With;

    // Bytes allocated after the object, for its texts.
    struct Room {
        std::size_t bytes;
    };
    static void* operator new(std::size_t size, Room room) { return ::operator new(size + room.bytes); }
    static void operator delete(void* p, Room) { ::operator delete(p); }
    static void operator delete(void* p) { ::operator delete(p); }

    // DEV is not yet made: only its place is kept here.
    Impl(Device& dev, const Texts& texts, std::size_t size, Buffered_Byte_Server* given, Byte_Client* client,
         Error_Handler* errors)
        : handler(errors), server(given), sink(this), device(&dev)
    {
        m_pImpl = this;
        KeepTexts(texts, size);
        if (server == nullptr)
            server = &ownServer.emplace();
        if (client != nullptr)
            server->Connect(client);
        Set_Error_Handler(errors);
    }

    // Copies the texts to the room after the whole object, of SIZE bytes.
    void KeepTexts(const Texts& t, std::size_t size)
    {
        char* room = reinterpret_cast<char*>(this) + size;
        auto put = [&room](std::string_view text) {
            const char* at = room;
            text.copy(room, text.size());
            room += text.size();
            *room++ = '\0';
            return at;
        };
        name = put(t.name);
        path = put(t.device);
        config = t.config == t.device ? path : put(t.config);
    }

    // Everything the driver must undo while its device still exists.
    void Shutdown();

    const char* name = "";
    const char* config = "";
    const char* path = "";
    Error_Handler* handler = nullptr;

    Buffered_Byte_Server* server = nullptr;
    std::optional<Buffered_Byte_Server> ownServer;
    mutable Sink_Byte_Client sink;
    Device* device = nullptr;
    std::shared_ptr<drv::IoLoop> loop;

    // The chunks posted from this connection's bytes; see MAX_CHUNKS_IN_FLIGHT.
    std::shared_ptr<qzwin::PostTally> tally;
    mutable bool waitsForAll = false;  // AllInFlight's, under its lock
    bool everOpen = false;        // a connect has succeeded once
    bool openFailureTold = false; // the first open failed and was reported
    bool overflowTold = false;
    unsigned serial = 0;
    int backoffMs = 0;
    std::atomic<Link> link{IDLE};
    Clock::time_point dueAt{};

    // Under the client's own lock, which it holds while it hands commands
    // to Write: one lock for both, and none of a connection's own.
    std::string queue;

    void Report(int code, const std::string& text) { Tell(handler, this, code, text); }
    // How the reports name the connection.
    std::string Named() const { return std::string("connection \"") + name + '"'; }

    // --- the I/O thread's side ---

    int IoFd() const override { return device ? device->Fd() : -1; }
    unsigned IoFdSerial() const override { return serial; }

    std::uint32_t IoEvents() const override
    {
        switch (link.load()) {
        case OPEN: {
            const bool held = Held();
            Semaphore_Lock g(sink);
            return (held ? 0u : static_cast<std::uint32_t>(EPOLLIN)) |
                   (queue.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
        }
        case CONNECTING:
            return EPOLLOUT;
        case IDLE:
        case AWAY:
            break;
        }
        return 0;
    }

    std::optional<Clock::time_point> IoDue() const override
    {
        switch (link.load()) {
        case OPEN: {
            // A simulated device's answer waits in it like bytes in the kernel.
            const auto due = device->Due();
            return due && HeldForAll() ? std::nullopt : due;
        }
        case CONNECTING:
        case AWAY:
            return dueAt;
        case IDLE:
            break;
        }
        return std::nullopt;
    }

    void OnIo(std::uint32_t events) override
    {
        switch (link.load()) {
        case OPEN:
            if (events & EPOLLIN) {
                if (!ReadAll())
                    return;
            }
            if (events & EPOLLOUT) {
                if (!Flush())
                    return;
            }
            if (events & (EPOLLHUP | EPOLLERR))
                Lose("the device hung up");
            break;
        case CONNECTING:
            FinishReopen();
            break;
        case IDLE:
        case AWAY:
            break;
        }
    }

    void OnDue(Clock::time_point now) override
    {
        switch (link.load()) {
        case OPEN: {
            if (HeldForAll())
                break;
            const std::string_view bytes = device->TakeDue(now);
            if (!bytes.empty())
                Put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
            break;
        }
        case CONNECTING:
            device->Close();
            ++serial;
            TellFirstFailure(std::string(path) + ": no answer within " +
                             std::to_string(drv::GetTuning().connectTimeoutMs) + " ms");
            WaitAgain();
            break;
        case AWAY:
            Reopen();
            break;
        case IDLE:
            break;
        }
    }

    void OnWake() override
    {
        if (link.load() == OPEN)
            Flush();
    }

    // The window has not yet taken enough of what was posted to it: what the
    // device sends meanwhile waits in the kernel's buffer.
    bool Held() const { return tally && (tally->Waiting() >= CDriver::MAX_CHUNKS_IN_FLIGHT || HeldForAll()); }
    // On the taking thread, until the tally is detached; the loop is set
    // before the tally is made and kept until after it is detached.
    static void Taken(void* self, int left)
    {
        if (left == kResumeAt) {
            Impl* impl = static_cast<Impl*>(self);
            impl->loop->Wake(impl);
        }
    }
    // All connections together: see MAX_CHUNKS_IN_FLIGHT_ALL.
    bool HeldForAll() const
    {
        return loop && AllInFlight::Get().Holds(const_cast<Impl*>(this), loop.get(), waitsForAll);
    }

    void Put(const unsigned char* data, long count)
    {
        qzwin::PostTally::Scope scope(tally);
        server->Put(data, count);
    }

    // False when the device was lost meanwhile.
    bool ReadAll()
    {
        unsigned char buf[kReadChunk];
        for (int i = 0; i < kReadsPerTurn && !Held(); ++i) {
            std::string error;
            const long n = device->Read(buf, kReadChunk, error);
            if (n < 0) {
                Lose(error);
                return false;
            }
            if (n == 0)
                break;
            Put(buf, n);
        }
        return true;
    }

    bool Flush()
    {
        std::string error;
        {
            Semaphore_Lock g(sink);
            while (!queue.empty()) {
                const long n = device->Write(reinterpret_cast<const unsigned char*>(queue.data()),
                                             static_cast<long>(queue.size()), error);
                if (n < 0)
                    break;
                if (n == 0)
                    return true;  // EPOLLOUT tells when there is room again
                queue.erase(0, static_cast<std::size_t>(n));
            }
            if (queue.empty()) {
                overflowTold = false;
                return true;
            }
        }
        Lose(error);
        return false;
    }

    void Lose(const std::string& reason)
    {
        {
            // Under the lock: a caller writing straight to the device must
            // not find its number closed, or given to another file.
            Semaphore_Lock g(sink);
            link = AWAY;
            device->Close();
            // Commands for a device that is gone have no one to answer them.
            queue.clear();
            overflowTold = false;
        }
        ++serial;
        backoffMs = 0;
        WaitAgain();
        // Last: a handler may end this driver from within the report.
        Report(CDriver::REPORT_LOST, Named() + " lost " + config + " (" + reason + "); reopening");
    }

    void WaitAgain()
    {
        const drv::Tuning t = drv::GetTuning();
        backoffMs = backoffMs <= 0 ? t.backoffFirstMs : std::min(backoffMs * 2, t.backoffMaxMs);
        dueAt = IoNow() + std::chrono::milliseconds(backoffMs);
        link = AWAY;
    }

    void Reopen()
    {
        std::string error;
        switch (device->Begin(error)) {
        case Device::Open::DONE:
            ++serial;
            Back();
            break;
        case Device::Open::PENDING:
            ++serial;
            dueAt = IoNow() + std::chrono::milliseconds(drv::GetTuning().connectTimeoutMs);
            link = CONNECTING;
            break;
        case Device::Open::FAILED:
        case Device::Open::BUSY:
            TellFirstFailure(error);
            WaitAgain();
            break;
        }
    }

    void FinishReopen()
    {
        std::string error;
        if (device->Finish(error) == Device::Open::DONE) {
            Back();
        } else {
            ++serial;
            TellFirstFailure(error);
            WaitAgain();
        }
    }

    // A device that was never open is told once, when it first fails;
    // losses are told by Lose.
    void TellFirstFailure(const std::string& error)
    {
        if (everOpen || openFailureTold)
            return;
        openFailureTold = true;
        Report(CDriver::REPORT_OPEN_FAILED,
               Named() + " cannot be opened: " + error + "; trying again");
    }

    void Back()
    {
        backoffMs = 0;
        {
            Semaphore_Lock g(sink);
            queue.clear();
        }
        link = OPEN;
        const bool first = !everOpen;
        everOpen = true;
        if (!first)
            Report(CDriver::REPORT_BACK, Named() + " is back: " + config);
        else if (openFailureTold)
            Report(CDriver::REPORT_BACK, Named() + " is open after all: " + config);
    }

    // --- the callers' side ---

    // Commands from GetClient(), on the caller's thread. A device with a
    // file that takes the whole command at once is written here, without
    // blocking (its file never blocks) and without waking the I/O thread;
    // what it does not take, or anything behind queued bytes, is queued for
    // the I/O thread, which also meets any error of the device.
    void Write(const unsigned char* data, long count) override
    {
        if (count <= 0 || link.load() != OPEN)
            return;
        bool tell = false;
        {
            Semaphore_Lock g(sink);
            if (link.load() != OPEN)
                return;
            if (queue.empty() && device->Fd() >= 0) {
                std::string error;
                const long n = device->Write(data, count, error);
                if (n == count)
                    return;
                if (n > 0) {
                    data += n;
                    count -= n;
                }
            }
            if (queue.size() + static_cast<std::size_t>(count) > kMaxQueued) {
                tell = !overflowTold;
                overflowTold = true;
            } else {
                queue.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
            }
        }
        if (tell)
            Report(CDriver::REPORT_OVERFLOW,
                   Named() + ": the device takes no commands; " + std::to_string(count) +
                       " bytes and any more are dropped until it does");
        else
            loop->Wake(this);
    }

    Device::Open AwaitConnect(std::string& error)
    {
        pollfd p{};
        p.fd = device->Fd();
        p.events = POLLOUT;
        const int timeout = drv::GetTuning().connectTimeoutMs;
        int n;
        do {
            n = ::poll(&p, 1, timeout);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            error = std::string(path) + ": no answer within " + std::to_string(timeout) + " ms";
            return Device::Open::FAILED;
        }
        return device->Finish(error);
    }

    ADriver::State Start(bool keepTrying)
    {
        switch (link.load()) {
        case IDLE:
            break;
        case OPEN:
            return DRV_RUNNING;
        case CONNECTING:
        case AWAY:
            return DRV_RECONNECTING;
        }
        if (!loop)
            loop = drv::IoLoop::Acquire();
        if (!loop) {
            Report(CDriver::REPORT_OPEN_FAILED, Named() + ": the I/O thread cannot be started");
            return DRV_NOT_STARTED;
        }
        if (!tally) {
            tally = std::make_shared<qzwin::PostTally>(&Impl::Taken, this, AllInFlight::Get().Tally());
        }
        auto opened = [this] {
            everOpen = true;
            ++serial;
            link = OPEN;
            loop->Add(this);
            return DRV_RUNNING;
        };
        std::string error;
        switch (device->Begin(error)) {
        case Device::Open::DONE:
            return opened();
        case Device::Open::PENDING:
            if (!keepTrying) {
                // Start tells whether the device is there, so its connect is
                // waited for here.
                if (AwaitConnect(error) == Device::Open::DONE)
                    return opened();
                break;
            }
            // Connected, or given up after the time-out, on the I/O thread.
            ++serial;
            dueAt = IoNow() + std::chrono::milliseconds(drv::GetTuning().connectTimeoutMs);
            link = CONNECTING;
            loop->Add(this);
            return DRV_RECONNECTING;
        case Device::Open::BUSY:
            device->Close();
            Report(CDriver::REPORT_BUSY, Named() + " cannot be opened: " + error);
            return DRV_OPEN_FAILED;
        case Device::Open::FAILED:
            break;
        }
        device->Close();
        if (!keepTrying) {
            Report(CDriver::REPORT_OPEN_FAILED, Named() + " cannot be opened: " + error);
            return DRV_OPEN_FAILED;
        }
        TellFirstFailure(error);
        backoffMs = 0;
        WaitAgain();
        loop->Add(this);
        return DRV_RECONNECTING;
    }
};

template <class D>
struct CDriver::Impl::With final : public Impl {
    // MAKE gives the device, from the driver with its texts already kept.
    template <class Make>
    With(const Texts& texts, Buffered_Byte_Server* given, Byte_Client* client, Error_Handler* errors, Make make)
        : Impl(dev, texts, sizeof(With), given, client, errors), dev(make(static_cast<const Impl&>(*this)))
    {
    }
    ~With() override { Shutdown(); }

    template <class Make>
    static Impl* New(const Texts& texts, Buffered_Byte_Server* given, Byte_Client* client, Error_Handler* errors,
                     Make make)
    {
        return new (Room{ texts.Bytes() }) With(texts, given, client, errors, make);
    }

    D dev;
};

void CDriver::Impl::Shutdown()
{
    // No more commands, no more wakes for reads, then off the I/O thread
    // for good.
    sink.SetSink(nullptr);
    if (tally)
        tally->Detach();
    if (loop)
        loop->Remove(this);
    // After Remove: the I/O thread can no longer make it wait again.
    AllInFlight::Get().Forget(this, waitsForAll);
    device->Close();
    if (ownServer) {
        ownServer->Disconnect();
        ownServer.reset();
    }
    loop.reset();
}

CDriver::CDriver() : Object("CDriver"), m_pImpl(nullptr) {}

CDriver::~CDriver() = default;

CDriver* CDriver::Construct(const char* const key, Byte_Server* server, Byte_Client* client,
                            Error_Handler* handler, const char* const name, int, bool exclusive)
{
    const std::string_view keyText = key != nullptr ? key : "";
    const std::string_view nameText = name != nullptr && *name != '\0' ? name : keyText;
    auto fail = [&](const std::string& why) -> CDriver* {
        Tell(handler, nullptr, REPORT_SETTINGS, "connection \"" + std::string(nameText) + "\": " + why);
        return nullptr;
    };
    if (keyText.empty())
        return fail("no settings key is given");

    Buffered_Byte_Server* buffered = nullptr;
    if (server != nullptr) {
        buffered = dynamic_cast<Buffered_Byte_Server*>(server);
        if (buffered == nullptr)
            return fail("the given server cannot take bytes from a device");
    }

    LineSettings settings;
    std::string error;
    Registry* reg = Registry::Create(key, ARegistry::READ_ONLY, nullptr);
    if (reg == nullptr)
        return fail("no connection is kept at \"" + std::string(keyText) + "\"");
    const bool ok = ReadConnection(*reg, settings, error);
    Object::Destruct(reg);
    if (!ok)
        return fail(error);

    const std::string config = ConfigOf(settings);
    const Impl::Texts texts{ nameText, config, settings.device };
    switch (KindOf(settings.device)) {
    case DeviceKind::SERIAL:
        return Impl::With<drv::SerialDevice>::New(texts, buffered, client, handler, [&](const Impl&) {
            return drv::SerialDevice(settings, exclusive);
        });
    case DeviceKind::TCP:
        return Impl::With<drv::TcpDevice>::New(texts, buffered, client, handler,
                                               [&](const Impl&) { return drv::TcpDevice(settings.device); });
    case DeviceKind::SIM:
        // The model's name follows "sim:" in the path the driver keeps.
        return Impl::With<drv::SimDevice>::New(texts, buffered, client, handler,
                                               [](const Impl& d) { return drv::SimDevice(d.path + 4); });
    case DeviceKind::NONE:
        break;
    }
    return fail("device \"" + settings.device + "\" is of no known kind");
}

ADriver::State CDriver::Start(void* const, long, long)
{
    return m_pImpl->Start(false);
}

ADriver::State CDriver::StartAndKeepTrying()
{
    return m_pImpl->Start(true);
}

ADriver::State CDriver::GetState() const
{
    switch (m_pImpl->link.load()) {
    case Impl::IDLE:
        return DRV_NOT_STARTED;
    case Impl::OPEN:
        return DRV_RUNNING;
    case Impl::CONNECTING:
    case Impl::AWAY:
        break;
    }
    return DRV_RECONNECTING;
}

Byte_Client* CDriver::GetClient() const
{
    return &m_pImpl->sink;
}

Byte_Server* CDriver::GetServer() const
{
    return m_pImpl->server;
}

const char* CDriver::GetDriverConfig()
{
    return m_pImpl->config;
}

void CDriver::SetLogHandler(Error_Handler* handler)
{
    g_logHandler = handler;
}
