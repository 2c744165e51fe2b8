// The host's side of a station network: samples go into the durable
// outbox and from there to the broker, at QoS 1, in the order they were
// taken; a message leaves the outbox only once the broker has acknowledged
// it. Station states go out as retained messages, the host's own state too,
// with a last will that tells of a host gone without a word.
//
// Post and PostStatus are safe from any thread and never wait for the
// disk or the network: a thread of the publisher's own does both.
#pragma once

#include "clock/GpsClock.h"
#include "clock/HostLog.h"
#include "mqtt/Link.h"
#include "mqtt/Outbox.h"
#include "sinks/TextFormat.h"
#include "status/StationStatus.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzmqtt {

using qzhost::LogFn;
using qzhost::Sample;
using qzhost::StationStatus;

// Without a limit of its own the outbox holds a week of every station's
// samples, and never less than this.
constexpr std::uint64_t MIN_OUTBOX_LIMIT = 10000;
// Samples taken but not yet in the outbox, should its disk stall.
constexpr size_t MAX_QUEUED_SAMPLES = 100000;

struct PublisherOptions {
    BrokerLogin login;
    std::string hostName;
    std::string outboxPath;
    std::uint64_t outboxLimit = 0;  // 0: a week at the stations' rates
    qzhost::GpsToUtcFn gpsToUtc;    // empty: the built-in leap-second table
    qzhost::UtcSource utcNow;       // empty: the system clock
    LogFn log;                      // empty: standard error
    // Told on the publisher's thread whenever the outbox changes; must not block.
    std::function<void(const qzhost::OutboxStatus&)> outboxChanged;
};

class Publisher {
public:
    explicit Publisher(PublisherOptions options);
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    ~Publisher();

    // Opens the outbox and starts the thread; false with the reason.
    bool Start(std::string& error);
    // Keeps what is queued in the outbox, gives the broker a moment for
    // what is in flight, says the host stopped and ends the thread.
    void Stop();

    // False when the queue before the outbox is full: the sample is lost.
    bool Post(const Sample& sample);
    void PostStatus(const StationStatus& status);

private:
    struct Queued {
        Sample sample;
        double takenUtc;
    };
    struct StatusSlot {
        StationStatus latest;
        bool dirty = false;
        std::string publishedKey;  // state words last sent; empty: not sent
        double publishedAt = 0.0;
    };

    void Run();
    void Store(std::vector<Queued>& samples);
    void RemoveAcked(bool now);
    void CheckDrained();
    void OnConnected();
    void OnPublished(int mid);
    void FillWindow();
    void PublishStatuses(bool all);
    void Drain();
    std::uint64_t Limit();
    std::string DepthText();
    void ReportOutbox();
    void Log(int level, const std::string& text) const { m_log(level, text); }
    double Now() const { return m_options.utcNow(); }

    PublisherOptions m_options;
    LogFn m_log;
    std::string m_prefix;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<Queued> m_queue;
    std::map<std::string, StatusSlot> m_statuses;

    // The thread's own.
    std::thread m_thread;
    Outbox m_outbox;
    std::unique_ptr<Link> m_link;
    std::map<int, std::int64_t> m_inflight;  // mid to outbox id
    std::int64_t m_sentUpTo = 0;
    std::vector<std::int64_t> m_acked;
    double m_lastRemoval = 0.0;
    double m_statusCheckedAt = 0.0;
    std::uint64_t m_limit = 0;  // the bound last worked out, and when
    double m_limitAt = 0.0;
    bool m_draining = false;  // after an outage, until the outbox is empty
    double m_drainFrom = 0.0;  // when that outage began, or the connection
    const char* m_drainSince = "";
    std::int64_t m_drainUpTo = 0;  // the last message the outbox held then
    std::uint64_t m_droppedTotal = 0;
    std::uint64_t m_droppedUnreported = 0;
    double m_dropReportedAt = 0.0;
};

}  // namespace qzmqtt
