// Two hosts and a collector on one broker: the broker killed for 20 s, a
// host restarted meanwhile, the collector restarted once; the archive holds
// every host's every sample once. And the failures a host must name
// without losing a sample: no broker, a broker it must not trust, a wrong
// password.
#include <signal.h>

#include <chrono>
#include <thread>

#include "NetworkFixture.h"

namespace e2enet {

namespace {

const std::string ODD = "Ålesund/Nord+#1";  // a topic level only when escaped
constexpr std::chrono::seconds OUTAGE{ 20 };
constexpr std::chrono::seconds CATCH_UP{ 60 };

TEST_F(NetworkTest, NothingLostOrDoubledThroughOutagesAndRestarts)
{
    MakeHost("A", { ODD, "A2" });
    MakeHost("B", { "B1", "B2" });
    StartBroker();
    auto collector = StartCollector();
    auto a = StartHost("A", Login());
    auto b = StartHost("B", Login());
    ASSERT_TRUE(WaitUntil([&] { return Rows(ArchiveCsv(), ODD) >= 2 && Rows(ArchiveCsv(), "B2") >= 2; }))
        << a->Err() << b->Err() << collector->Err();

    // The broker keeps the collector's session while it is away.
    Stop(collector);
    const size_t before = Rows(HostCsv("B"), "B1");
    ASSERT_TRUE(WaitUntil([&] { return Rows(HostCsv("B"), "B1") >= before + 2; }));
    collector = StartCollector();

    const auto outageStart = std::chrono::steady_clock::now();
    KillBroker();
    ASSERT_TRUE(WaitUntil([&] { return a->Err().find("samples are kept") != std::string::npos; })) << a->Err();
    // Host B stops with its outbox full and comes back in the outage.
    const size_t beforeStop = Rows(HostCsv("B"), "B1");
    ASSERT_TRUE(WaitUntil([&] { return Rows(HostCsv("B"), "B1") >= beforeStop + 3; }));
    Stop(b);
    b = StartHost("B", Login());
    std::this_thread::sleep_until(outageStart + OUTAGE);
    StartBroker();

    ASSERT_TRUE(WaitUntil([&] { return a->Err().find("outbox drained") != std::string::npos; }, CATCH_UP))
        << a->Err();
    ASSERT_TRUE(WaitUntil([&] { return b->Err().find("outbox drained") != std::string::npos; }, CATCH_UP))
        << b->Err();
    const size_t drainedAt = Rows(HostCsv("A"), "A2");
    ASSERT_TRUE(WaitUntil([&] { return Rows(HostCsv("A"), "A2") >= drainedAt + 2; }));
    Stop(a);
    Stop(b);
    const std::vector<std::string> expected = SortedRows({ HostCsv("A"), HostCsv("B") });
    ASSERT_TRUE(WaitUntil([&] { return SortedRows({ ArchiveCsv() }).size() >= expected.size(); }))
        << collector->Err();
    Stop(collector);

    // Line for line: the same epochs, values and names, each once.
    EXPECT_EQ(SortedRows({ ArchiveCsv() }), expected);
    EXPECT_GE(Rows(ArchiveCsv(), ODD), 20u);
    const std::string err = a->Err();
    EXPECT_NE(err.find("connected again after"), std::string::npos) << err;
    EXPECT_NE(err.find("oldest unsent"), std::string::npos) << err;
    EXPECT_NE(b->Err().find("from before"), std::string::npos) << b->Err();
    EXPECT_NE(collector->Err().find("repeated ones dropped"), std::string::npos) << collector->Err();
}

TEST_F(NetworkTest, RefusalsAreNamedAndTheSamplesKept)
{
    MakeHost("H", { "E" });
    struct Phase {
        const char* what;
        bool broker;
        Args login;
        const char* reason;
    };
    const std::string broker = "MQTT broker mqtts://127.0.0.1:" + std::to_string(m_port) + ": ";
    const Phase phases[] = {
        { "no broker at start", false, Login(), "Connection refused" },
        { "a CA that did not sign the broker's certificate", true, Login("other-ca.crt"), "TLS failed" },
        { "a wrong password", true, Login("ca.crt", "wrong-password"), "login refused" },
    };
    std::string logs;
    for (const Phase& phase : phases) {
        if (phase.broker && !m_broker)
            StartBroker();
        const size_t rows = Rows(HostCsv("H"), "E");
        auto host = StartHost("H", phase.login);
        ASSERT_TRUE(WaitUntil([&] { return host->Err().find(broker + phase.reason) != std::string::npos; }))
            << phase.what << ":\n" << host->Err();
        ASSERT_TRUE(WaitUntil([&] { return Rows(HostCsv("H"), "E") >= rows + 2; })) << host->Err();
        // What waits is shown by qzhost status.
        const qzhosttest::Finished status =
            qzhosttest::RunToEnd(QZHOST_PATH, { "status", "--settings", Path("H/settings.db") }, m_folder);
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_NE(status.out.find("\noutbox: "), std::string::npos) << phase.what << ":\n" << status.out;
        EXPECT_NE(status.out.find(" waiting, oldest "), std::string::npos) << phase.what << ":\n" << status.out;
        Stop(host);
        EXPECT_NE(host->Err().find("samples are kept in the outbox"), std::string::npos) << host->Err();
        logs += host->Err();
    }

    // With the right login every sample taken meanwhile reaches the archive.
    auto collector = StartCollector();
    auto host = StartHost("H", Login());
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("outbox drained") != std::string::npos; }, CATCH_UP))
        << host->Err();
    Stop(host);
    const std::vector<std::string> expected = SortedRows({ HostCsv("H") });
    ASSERT_TRUE(WaitUntil([&] { return SortedRows({ ArchiveCsv() }).size() >= expected.size(); }))
        << collector->Err();
    Stop(collector);
    EXPECT_EQ(SortedRows({ ArchiveCsv() }), expected);
    EXPECT_GE(expected.size(), 6u);  // two in each refused phase

    logs += host->Err() + collector->Err();
    EXPECT_EQ(logs.find(PASSWORD), std::string::npos);
    EXPECT_EQ(logs.find("not-the-password"), std::string::npos);
}

}  // namespace

}  // namespace e2enet
