// The publisher's thread against a real broker on loopback, while the test's
// thread posts: samples arrive in order, states retained, and what was
// posted while the broker was away arrives once it is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <mutex>

#include "ChildProcess.h"
#include "LoopbackPort.h"
#include "TestFiles.h"
#include "mqtt/Outbox.h"
#include "mqtt/Payload.h"
#include "mqtt/Publisher.h"
#include "mqtt/Topic.h"

namespace {

using namespace qzmqtt;
using qzhosttest::ChildProcess;
using qzhosttest::WaitUntil;

// GPS seconds of the first sample. Samples are told apart by whole seconds added to it, and the
// test subtracts it again; both are exact in a double.
constexpr double T0 = 1400000000.0;
constexpr int STEP_MS = 20;

// A thread-safe log, read by the test while the publisher writes it.
class SharedLog {
public:
    // The function returned keeps a pointer to this log, so the log must outlive the publisher
    // that calls it.
    qzhost::LogFn Fn()
    {
        return [this](int, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text += text + "\n";
        };
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text.find(part) != std::string::npos;
    }
    // Returns a copy made under the lock, so the caller can use it while the publisher goes on
    // writing.
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

// The test's thread steps the subscriber, so m_received needs no lock. The publisher calls into
// m_log and m_board from its own thread. m_received is not cleared between two subscribers, so
// counts of samples run over the whole test.
class PublisherTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The port is chosen once and written into the configuration. Both runs of the broker use
        // it, so the publisher finds the second one at the address it already has.
        m_port = qzhosttest::FreeLoopbackPort();
        ASSERT_GT(m_port, 0);
        // Persistence puts the sessions into the temporary directory, where the next broker finds
        // them. "user root" stops a broker started as root from changing to another account that
        // may not write there.
        qzhost::test::WriteFile(m_dir / "broker.conf", "listener " + std::to_string(m_port) +
                                                           " 127.0.0.1\nallow_anonymous true\npersistence true\n"
                                                           "persistence_location " + m_dir.Path() + "/\nuser root\n");
        m_login.url.host = "127.0.0.1";
        m_login.url.port = m_port;
        m_login.url.prefix = "wx";
    }

    void StartBroker()
    {
        m_broker = std::make_unique<ChildProcess>(MOSQUITTO_PATH, std::vector<std::string>{ "-c", m_dir / "broker.conf" },
                                                  m_dir.Path(), "broker" + std::to_string(++m_starts));
        // The process exists before it listens. Without this wait the Connect that follows could
        // be refused.
        ASSERT_TRUE(WaitUntil([&] { return qzhosttest::AcceptsOnLoopback(m_port); })) << m_broker->Err();
    }
    // A clean stop: the broker saves the subscriber's session.
    void StopBroker()
    {
        m_broker->Signal(SIGTERM);
        // The session is saved on the way out, so the exit has to be complete before another
        // broker reads the file. Status 0 shows that it ended by itself and not by a crash.
        EXPECT_EQ(m_broker->Wait(), 0) << m_broker->Err();
        m_broker.reset();
    }

    void Subscribe()
    {
        ClientOptions options;
        options.clientId = "publisher-test";
        // A fixed client id with cleanSession off lets the broker keep the subscription while the
        // client is away. A second Subscribe with the same id takes that session up again.
        options.cleanSession = false;
        MqttClient::Events events;
        events.message = [this](const std::string& topic, std::string_view payload) {
            // The payload is a view, so it is copied here and does not depend on memory the client
            // may use again.
            m_received.emplace_back(topic, std::string(payload));
        };
        m_subscriber = std::make_unique<MqttClient>(m_login, options, events);
        std::string error;
        ASSERT_TRUE(m_subscriber->Connect(error)) << error;
        ASSERT_TRUE(WaitUntil([&] { return m_subscriber->Step(STEP_MS, error) && m_subscriber->IsConnected(); }))
            << error;
        // "wx/#" takes in everything below the prefix, station states as well as samples.
        // Samples() picks out the latter.
        ASSERT_TRUE(m_subscriber->Subscribe("wx/#", error)) << error;
        m_subscriber->Step(STEP_MS, error);
    }

    // Runs the subscriber until it holds count sample messages.
    bool Receive(size_t count)
    {
        std::string error;
        // The client is moved along by Step, so each turn steps first and then counts. count is
        // the total since the test began, not the number of new messages.
        return WaitUntil([&] {
            m_subscriber->Step(STEP_MS, error);
            return Samples().size() >= count;
        });
    }
    std::vector<ReceivedSample> Samples() const
    {
        std::vector<ReceivedSample> samples;
        for (const auto& [topic, payload] : m_received) {
            ReceivedSample sample;
            std::string error;
            // "/sample" has 7 characters. The size is tested first because size() - 7 would wrap
            // around for a shorter topic. A payload that does not parse is left out, and Receive
            // then waits in vain for it.
            if (topic.size() > 7 && topic.compare(topic.size() - 7, 7, "/sample") == 0 &&
                ParseSamplePayload(payload, sample, error)) {
                // Topic and payload name the station separately and must agree: "a/1" in the
                // payload belongs to wx/a%2F1/sample.
                EXPECT_EQ(topic, SampleTopic("wx", sample.sample.station));
                samples.push_back(sample);
            }
        }
        return samples;
    }

    // The callbacks refer to members of the fixture, so the publisher must be destroyed before the
    // fixture is. The test holds it in a local variable, which sees to that.
    std::unique_ptr<Publisher> MakePublisher()
    {
        PublisherOptions options;
        options.login = m_login;
        options.hostName = "h1";
        options.outboxPath = m_dir / "outbox.db";
        options.log = m_log.Fn();
        options.outboxChanged = [this](const qzhost::OutboxStatus& outbox) { m_board.SetOutbox(outbox); };
        return std::make_unique<Publisher>(std::move(options));
    }

    static qzhost::Sample At(const std::string& station, int second)
    {
        qzhost::Sample sample;
        sample.station = station;
        sample.gpsSeconds = T0 + second;
        sample.temperature = 20.0 + second;
        sample.humidity = 40.0;
        return sample;
    }

    // Members are destroyed in reverse order. As the first one, the directory outlives the broker
    // and the subscriber, and the broker never loses its files while it runs.
    qzhost::test::TempDir m_dir;
    int m_port = 0;
    int m_starts = 0;
    BrokerLogin m_login;
    std::unique_ptr<ChildProcess> m_broker;
    std::unique_ptr<MqttClient> m_subscriber;
    std::vector<std::pair<std::string, std::string>> m_received;
    SharedLog m_log;
    qzhost::StatusBoard m_board;  // read by the test while the publisher writes it
};

TEST_F(PublisherTest, InOrderThroughABrokerRestart)
{
    // One name needs escaping in a topic and the other does not.
    const char* stations[] = { "a/1", "b" };
    const double testBegan = qzhost::SystemUtcNow();
    StartBroker();
    // The subscription is in place before the publisher starts, so it is not the reason if a
    // sample is missing.
    Subscribe();
    auto publisher = MakePublisher();
    std::string error;
    ASSERT_TRUE(publisher->Start(error)) << error;
    qzhost::StationStatus status;
    status.name = "a/1";
    status.interval = 1;
    status.state = qzhost::StationState::RUNNING;
    publisher->PostStatus(status);
    for (int second = 0; second < 50; ++second)
        for (const char* station : stations)
            ASSERT_TRUE(publisher->Post(At(station, second)));
    // 50 seconds of two stations make 100 samples. They must be in before the broker stops, so
    // that the rest can only come by way of the restart.
    ASSERT_TRUE(Receive(100)) << m_log.Text();

    m_subscriber.reset();
    StopBroker();
    // Posting goes on only after the publisher has noticed the loss, so the next 100 samples are
    // sure to meet an absent broker.
    ASSERT_TRUE(WaitUntil([&] { return m_log.Has("samples are kept in the outbox"); })) << m_log.Text();
    for (int second = 50; second < 100; ++second)
        for (const char* station : stations)
            ASSERT_TRUE(publisher->Post(At(station, second)));
    // The board shows what waits while the broker is away.
    // (and maybe some sent before it that the broker had not yet acknowledged).
    ASSERT_TRUE(WaitUntil([&] { return m_board.Outbox() && m_board.Outbox()->depth >= 100; }));
    // oldestUtc is when an entry was taken by the clock of this machine, not the GPS time in the
    // sample, so it lies between the start of the test and now.
    EXPECT_GE(m_board.Outbox()->oldestUtc, testBegan);
    EXPECT_LE(m_board.Outbox()->oldestUtc, qzhost::SystemUtcNow());
    // The publisher may be back before the subscriber is. The saved session holds the subscription
    // in that gap.
    StartBroker();
    Subscribe();
    // The 100 samples from before the restart are still in m_received, so 200 means that all of
    // the second half came.
    ASSERT_TRUE(Receive(200)) << m_log.Text();
    ASSERT_TRUE(WaitUntil([&] { return m_log.Has("outbox drained"); })) << m_log.Text();
    // The log line and the board are written separately by the publisher's thread, so one may be
    // seen before the other.
    EXPECT_TRUE(WaitUntil([&] { return m_board.Outbox()->depth == 0; }));
    publisher.reset();  // stops it and lets the outbox go
    EXPECT_EQ(m_board.Outbox()->oldestUtc, 0.0);

    // Each station's samples once each, in the order they were taken.
    std::map<std::string, std::vector<double>> seconds;
    for (const ReceivedSample& sample : Samples()) {
        EXPECT_EQ(sample.host, "h1");
        // A name is unescaped nowhere here: the key is the station from the payload, "a/1".
        seconds[sample.sample.station].push_back(sample.sample.gpsSeconds - T0);
    }
    for (const char* station : stations) {
        // The size rules out both a lost sample and one delivered twice; the loop after it then
        // needs to check only the order.
        ASSERT_EQ(seconds[station].size(), 100u) << station;
        for (int second = 0; second < 100; ++second)
            EXPECT_EQ(seconds[station][second], second) << station;
    }
    bool retained = false;
    for (const auto& [topic, payload] : m_received)
        retained = retained || (topic == StationStatusTopic("wx", "a/1") && payload.find("\"running\"") != std::string::npos);
    EXPECT_TRUE(retained);
    EXPECT_TRUE(m_log.Has("connected again after")) << m_log.Text();

    Outbox outbox;
    // This opens only because publisher.reset() let the file go. It shows that the entries are
    // gone from the file too, not just from the board.
    ASSERT_TRUE(outbox.Open(m_dir / "outbox.db", error)) << error;
    EXPECT_EQ(outbox.Depth(), 0u);
}

}  // namespace
