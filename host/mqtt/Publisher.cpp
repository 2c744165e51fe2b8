/*
 * Moves samples from the host to the broker by way of the durable outbox. Post and PostStatus
 * leave their data under m_mutex, and one thread in Run stores the queue, sends from the outbox
 * within a window and deletes what has been acknowledged. Samples are not sent straight from the
 * queue, so an outage or a restart only makes the outbox longer. After Start, the outbox, the link
 * and the in-flight map belong to that thread and have no lock. Each new connection starts again
 * at the oldest stored message.
 */
#include "mqtt/Publisher.h"

#include "clock/GpsCalendar.h"
#include "mqtt/Payload.h"
#include "mqtt/Topic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qzmqtt {

namespace {

constexpr int LOOP_MS = 20;              // the network's turn, and the longest a sample waits for it
constexpr size_t WINDOW = 200;           // messages in flight at once
constexpr size_t REMOVE_BATCH = 2000;    // acknowledged ids taken out in one transaction
constexpr double REMOVE_PERIOD_S = 2.0;  // or after this long
constexpr double LIMIT_REFRESH_S = 10.0;  // the outbox's bound follows the stations this often
constexpr double STATUS_REFRESH_S = 30.0;  // the last sample time, when nothing else changed
constexpr double STATUS_CHECK_S = 0.25;    // how often changed states are looked for
constexpr double DROP_REPORT_PERIOD_S = 60.0;
constexpr double STOP_GRACE_S = 2.0;
constexpr int STOP_TURNS = 10;  // for the broker's answer to the last status

// Holds what is worth an immediate status message. The sample count and last sample time are left
// out, or each sample would trigger one; they go along with the periodic refresh.
std::string StateKey(const StationStatus& status)
{
    return std::string(qzhost::StateName(status.state)) + "|" + qzhost::StateName(status.barometer) + "|" +
           status.problem;
}

}  // namespace

Publisher::Publisher(PublisherOptions options) : m_options(std::move(options))
{
    m_log = qzhost::OrStderr(m_options.log);
    if (!m_options.gpsToUtc)
        m_options.gpsToUtc = qzhost::BuiltInGpsToUtc();
    if (!m_options.utcNow)
        m_options.utcNow = qzhost::SystemUtcNow;
    m_prefix = m_options.login.url.prefix;
}

Publisher::~Publisher() { Stop(); }

// Fails only when the outbox cannot be opened; an unreachable broker is the thread's business. The
// outbox is used here before the thread exists, so that needs no lock.
bool Publisher::Start(std::string& error)
{
    if (!m_outbox.Open(m_options.outboxPath, error))
        return false;
    if (m_outbox.Depth() > 0)
        Log(qzhost::LOG_INFO, "outbox " + m_outbox.Path() + " holds samples from before: " + DepthText());
    ReportOutbox();
    ClientOptions options;
    options.clientId = "qzhost-" + m_options.hostName;
    options.cleanSession = true;  // the outbox, not the broker, keeps what is unsent
    options.willTopic = HostStatusTopic(m_prefix, m_options.hostName);
    options.willPayload = HostStatusPayload(m_options.hostName, HOST_LOST);
    options.maxInflight = static_cast<int>(WINDOW);
    Link::Hooks hooks;
    // These hooks touch m_inflight, m_acked and the outbox without a lock, so the link has to call
    // them on the publisher's thread.
    hooks.events.connected = [this] { OnConnected(); };
    hooks.events.published = [this](int mid) { OnPublished(mid); };
    hooks.detail = [this] { return DepthText(); };
    hooks.whileAway = "; samples are kept in the outbox";
    m_link = std::make_unique<Link>(m_options.login, std::move(options), std::move(hooks), m_log, m_options.utcNow);
    // Started last, because Run uses m_link from its first lines.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void Publisher::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that Run cannot check the flag, miss the change and then sleep
        // through the notification.
        m_stop = true;
    }
    m_wake.notify_all();
    // The joinable test makes a second Stop, such as the destructor's, do nothing.
    if (m_thread.joinable())
        m_thread.join();
}

bool Publisher::Post(const Sample& sample)
{
    // Taken before the lock, so waiting for the mutex does not make the sample look younger.
    const double taken = Now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Run takes the queue and the stop flag under the same lock, so a sample accepted here is
        // still picked up by the last pass. A full queue refuses the new sample and leaves the
        // older ones.
        if (m_stop || m_queue.size() >= MAX_QUEUED_SAMPLES)
            return false;
        m_queue.push_back({ sample, taken });
    }
    m_wake.notify_one();
    return true;
}

void Publisher::PostStatus(const StationStatus& status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps just the newest status for each station. The thread is not woken; it looks for changes
    // every STATUS_CHECK_S while connected.
    StatusSlot& slot = m_statuses[status.name];
    slot.latest = status;
    slot.dirty = true;
}

// Stations at 1 s and 10 s intervals give 604800 + 60480 = 665280 messages, a week of both. A
// configured limit overrides this, and MIN_OUTBOX_LIMIT is the floor when few or no stations are
// known. It locks m_mutex, so don't call it with that lock held.
std::uint64_t Publisher::Limit()
{
    if (m_options.outboxLimit > 0)
        return m_options.outboxLimit;
    if (m_limit > 0 && Now() - m_limitAt < LIMIT_REFRESH_S)
        return m_limit;
    std::uint64_t week = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lower bound of 1 keeps an interval of 0 from dividing by zero.
        for (const auto& [name, slot] : m_statuses)
            week += static_cast<std::uint64_t>(qzhost::SECONDS_PER_WEEK / std::max(1, slot.latest.interval));
    }
    m_limit = std::max(week, MIN_OUTBOX_LIMIT);
    m_limitAt = Now();
    return m_limit;
}

std::string Publisher::DepthText()
{
    const std::uint64_t depth = m_outbox.Depth();
    std::string text = "outbox depth " + std::to_string(depth);
    if (depth > 0)
        text += ", oldest unsent " + SecondsText(Now() - m_outbox.OldestTakenUtc()) + " old";
    return text;
}

void Publisher::ReportOutbox()
{
    if (m_options.outboxChanged)
        m_options.outboxChanged({ m_outbox.Depth(), m_outbox.OldestTakenUtc() });
}

void Publisher::Store(std::vector<Queued>& samples)
{
    if (samples.empty())
        return;
    std::vector<OutboxEntry> entries;
    entries.reserve(samples.size());
    for (const Queued& queued : samples) {
        OutboxEntry entry;
        entry.topic = SampleTopic(m_prefix, queued.sample.station);
        entry.payload = SamplePayload(queued.sample, m_options.hostName, m_options.gpsToUtc);
        entry.takenUtc = queued.takenUtc;
        entries.push_back(std::move(entry));
    }
    std::uint64_t dropped = 0;
    std::string error;
    // The whole batch succeeds or fails together; after a failure the caller clears it, so there
    // is no second attempt.
    if (!m_outbox.Append(entries, Limit(), dropped, error)) {
        Log(qzhost::LOG_ERROR, error + "; " + std::to_string(entries.size()) + " samples lost");
        return;
    }
    ReportOutbox();
    if (dropped > 0) {
        m_droppedTotal += dropped;
        m_droppedUnreported += dropped;
    }
    // The first drop is logged at once, later ones at most once per period, since a full outbox
    // drops with nearly every batch. Drops in between add up in m_droppedUnreported and appear in
    // the next message.
    if (m_droppedUnreported > 0 && (m_dropReportedAt == 0.0 || Now() - m_dropReportedAt >= DROP_REPORT_PERIOD_S)) {
        Log(qzhost::LOG_WARNING, "outbox " + m_outbox.Path() + " is full (" + std::to_string(Limit()) +
                                     " samples): dropped the oldest " + std::to_string(m_droppedUnreported) +
                                     " (" + std::to_string(m_droppedTotal) + " in all)");
        m_droppedUnreported = 0;
        m_dropReportedAt = Now();
    }
}

void Publisher::RemoveAcked(bool now)
{
    if (m_acked.empty())
        return;
    // Removal waits for 2000 ids or two seconds, whichever comes first, so that acknowledgements
    // share a transaction; now skips the wait.
    if (!now && m_acked.size() < REMOVE_BATCH && Now() - m_lastRemoval < REMOVE_PERIOD_S)
        return;
    std::string error;
    // A failed removal only sends these again; the collector drops repeats.
    if (!m_outbox.Remove(m_acked, error))
        Log(qzhost::LOG_ERROR, error);
    // Cleared after a failure too. Those rows stay in the file, but m_sentUpTo is already past
    // them, so they go again only after the next connection.
    m_acked.clear();
    ReportOutbox();
    m_lastRemoval = Now();
}

// Drained: the broker has every message the outbox held when the
// connection came, while new ones go on arriving.
void Publisher::CheckDrained()
{
    if (!m_draining || m_sentUpTo < m_drainUpTo)
        return;
    // The map is keyed by message id of the link, so every entry is looked at; the window keeps it
    // short. With m_drainUpTo at 500, an unacknowledged 480 holds the report back, while 501 does
    // not.
    for (const auto& [mid, id] : m_inflight)
        if (id <= m_drainUpTo)
            return;
    m_draining = false;
    Log(qzhost::LOG_INFO, m_link->Broker() + ": outbox drained " + SecondsText(Now() - m_drainFrom) + m_drainSince +
                              " (" + DepthText() + ")");
}

void Publisher::OnConnected()
{
    // Acknowledgements for the old connection's messages will not come in this clean session, and
    // a reused mid could otherwise match the wrong row.
    m_inflight.clear();
    // Everything still in the outbox goes again, oldest first.
    RemoveAcked(true);
    m_sentUpTo = 0;
    m_draining = m_outbox.Depth() > 0;
    // Fixes the goal at this moment; without it, steady new samples could put off the drained
    // message forever.
    m_drainUpTo = m_outbox.LastId();
    m_drainFrom = m_link->InOutage() ? m_link->OutageStart() : Now();
    m_drainSince = m_link->InOutage() ? " after the outage began" : " after connecting";
    int mid = 0;
    std::string error;
    m_link->Client().Publish(HostStatusTopic(m_prefix, m_options.hostName),
                             HostStatusPayload(m_options.hostName, HOST_ONLINE), true, mid, error);
    PublishStatuses(true);
}

void Publisher::OnPublished(int mid)
{
    const auto it = m_inflight.find(mid);
    if (it == m_inflight.end())
        return;  // a status
    // The row is not deleted here but collected for RemoveAcked. If the process ends first, the
    // message is sent again at the next start.
    m_acked.push_back(it->second);
    m_inflight.erase(it);
}

void Publisher::FillWindow()
{
    if (m_inflight.size() >= WINDOW || m_sentUpTo >= m_outbox.LastId())
        return;
    std::vector<OutboxEntry> entries;
    std::string error;
    // With 150 in flight it asks for 50 at most, so the window is not exceeded.
    if (!m_outbox.Next(m_sentUpTo, WINDOW - m_inflight.size(), entries, error)) {
        Log(qzhost::LOG_ERROR, error);
        return;
    }
    for (const OutboxEntry& entry : entries) {
        int mid = 0;
        if (!m_link->Client().Publish(entry.topic, entry.payload, false, mid, error))
            return;  // the next step tells why
        m_inflight[mid] = entry.id;
        // Moves on only after a successful publish, so the entry that failed is the first one read
        // next time.
        m_sentUpTo = entry.id;
    }
    // Nothing lies above m_sentUpTo although the last id is higher, for example after a reconnect
    // with an empty outbox: m_sentUpTo is 0 and the last id 500. Jumping ahead saves the same
    // empty query on every turn.
    if (entries.empty())
        m_sentUpTo = m_outbox.LastId();
}

void Publisher::PublishStatuses(bool all)
{
    const double now = Now();
    std::vector<StationStatus> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [name, slot] : m_statuses) {
            // An empty key means not yet published on this connection, which lets the slot pass
            // both tests below.
            if (all)
                slot.publishedKey.clear();
            if (!slot.dirty && !slot.publishedKey.empty())
                continue;
            const std::string key = StateKey(slot.latest);
            // An unchanged state waits for the refresh and stays dirty meanwhile, so the newer
            // sample time goes out once 30 seconds have passed. A changed key goes at once.
            if (key == slot.publishedKey && now - slot.publishedAt < STATUS_REFRESH_S)
                continue;
            slot.publishedKey = key;
            slot.publishedAt = now;
            slot.dirty = false;
            due.push_back(slot.latest);
        }
    }
    // Published from copies after the lock is released, so that Post and PostStatus don't wait for
    // the network.
    for (const StationStatus& status : due) {
        int mid = 0;
        std::string error;
        m_link->Client().Publish(StationStatusTopic(m_prefix, status.name),
                          StationStatusPayload(status, m_options.hostName, m_options.gpsToUtc), true, mid, error);
    }
}

void Publisher::Drain()
{
    const double until = Now() + STOP_GRACE_S;
    // Ends when everything is sent and acknowledged, when the connection goes or when the grace
    // time is up. What is left stays in the outbox for the next start, so giving up loses no
    // stored sample.
    while (m_link->Connected() && Now() < until && (!m_inflight.empty() || m_sentUpTo < m_outbox.LastId())) {
        FillWindow();
        m_link->Turn(LOOP_MS);
    }
    RemoveAcked(true);
    if (!m_link->Connected())
        return;
    int mid = 0;
    std::string error;
    if (m_link->Client().Publish(HostStatusTopic(m_prefix, m_options.hostName),
                                 HostStatusPayload(m_options.hostName, HOST_STOPPED), true, mid, error)) {
        // Publishing only hands the message over; these turns give it time to leave before the
        // link is closed.
        for (int i = 0; i < STOP_TURNS && m_link->Connected(); ++i)
            m_link->Turn(LOOP_MS);
    }
    m_link->Close();
}

void Publisher::Run()
{
    std::vector<Queued> samples;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // A positive value means the link is waiting to reconnect, and the thread sleeps
            // instead of spinning. The cap of one second keeps removals and the stop flag from
            // waiting out a long delay. While no wait is due, Turn sets the pace.
            const double wait = m_link->UntilRetry();
            if (wait > 0.0 && m_queue.empty() && !m_stop)
                m_wake.wait_for(lock, std::chrono::duration<double>(std::min(wait, 1.0)));
            // Takes the whole queue in one step, so the disk write happens without the lock.
            // samples was cleared before, so the queue gets an empty vector back.
            samples.swap(m_queue);
            stopping = m_stop;
        }
        // Comes before the stop check, so the samples taken together with the stop flag still
        // reach the disk.
        Store(samples);
        samples.clear();
        RemoveAcked(false);
        if (stopping)
            break;
        if (m_link->Connected()) {
            FillWindow();
            if (Now() - m_statusCheckedAt >= STATUS_CHECK_S) {
                m_statusCheckedAt = Now();
                PublishStatuses(false);
            }
        }
        m_link->Turn(LOOP_MS);
        // Follows Turn because acknowledgements arrive there and may have completed the drain.
        CheckDrained();
    }
    Drain();
}

}  // namespace qzmqtt
