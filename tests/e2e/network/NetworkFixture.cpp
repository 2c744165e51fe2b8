/*
 * Builds a throwaway MQTT network under one temporary folder, which the network tests then start,
 * break and stop at will. Setup makes the certificates, password files, port and broker
 * configuration but starts no process, so a test can run a host before there is a broker. Host and
 * collector starts share one counter that names the processes, and their command lines take the
 * broker's address and credentials from the same login options. Processes are judged from outside,
 * by their error output, exit status and CSV files.
 */
#include "NetworkFixture.h"

#include "LoopbackPort.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace e2enet {

namespace {

// A failing tool is reported with its error output. ASSERT_EQ returns from this function alone, so
// SetUp runs on to its next step, but googletest then skips the test body.
void RunTool(const std::string& program, const Args& args, const std::string& folder)
{
    const qzhosttest::Finished done = qzhosttest::RunToEnd(program, args, folder);
    ASSERT_EQ(done.status, 0) << program << ": " << done.err;
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next tool reads it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// -nodes leaves the private keys unencrypted, so neither openssl nor the programs that load them
// ask for a passphrase.
const Args EC_KEY = { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };

Args Join(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

void NetworkTest::SetUp()
{
    // mkdtemp writes the chosen name over the six X, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qz-e2e-net-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
    // A CA that signs the broker's and the host's certificates, and one
    // that signs nothing here.
    for (const char* ca : { "ca", "other-ca" })
        RunTool(OPENSSL_PATH,
            Join({ "req", "-x509" }, Join(EC_KEY, { "-keyout", Path(std::string(ca) + ".key"), "-out",
                                                   Path(std::string(ca) + ".crt"), "-days", "2", "-subj",
                                                   std::string("/CN=qz test ") + ca })),
            m_folder);
    Write(Path("server.ext"), "subjectAltName=IP:127.0.0.1\n");
    for (const char* who : { "server", "client" }) {
        const std::string name = who;
        RunTool(OPENSSL_PATH,
            Join({ "req" }, Join(EC_KEY, { "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"), "-subj",
                                           "/CN=" + (name == "server" ? std::string("127.0.0.1") : name) })),
            m_folder);
        // Both certificates are signed by ca, so a login that names other-ca.crt cannot verify the
        // broker.
        Args sign = { "x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.crt"), "-CAkey", Path("ca.key"),
                      "-CAcreateserial", "-out", Path(name + ".crt"), "-days", "2" };
        if (name == "server")
            sign = Join(sign, { "-extfile", Path("server.ext") });
        RunTool(OPENSSL_PATH, sign, m_folder);
    }
    RunTool(MOSQUITTO_PASSWD_PATH, { "-c", "-b", Path("passwd"), USER, PASSWORD }, m_folder);
    // The broker reads the hashed entry in passwd; hosts and collector are given this plain file.
    Write(Path("password"), std::string(PASSWORD) + "\n");
    Write(Path("wrong-password"), "not-the-password\n");
    // Chosen once per test, so a broker started again listens where the running hosts still look
    // for it.
    m_port = qzhosttest::FreeLoopbackPort();
    ASSERT_GT(m_port, 0);
    // Persistence keeps the collector's session and subscription over a
    // killed broker; saved every second.
    Write(Path("broker.conf"), "listener " + std::to_string(m_port) + " 127.0.0.1\n" +
                                   "cafile " + Path("ca.crt") + "\ncertfile " + Path("server.crt") +
                                   "\nkeyfile " + Path("server.key") +
                                   "\nrequire_certificate true\nallow_anonymous false\npassword_file " +
                                   Path("passwd") + "\npersistence true\npersistence_location " + m_folder +
                                   "/\nautosave_interval 1\nmax_queued_messages 0\nuser root\n");
}

// The broker goes first because it saves its state into the folder removed next. If mkdtemp
// failed, m_folder is empty, but that counts as a failure and remove_all is not reached.
void NetworkTest::TearDown()
{
    if (m_broker)
        KillBroker();
    if (!HasFailure())
        std::filesystem::remove_all(m_folder);
    else
        std::printf("outputs kept in %s\n", m_folder.c_str());
}

void NetworkTest::StartBroker()
{
    const std::string name = "broker-" + std::to_string(++m_brokerStarts);
    m_broker = std::make_unique<ChildProcess>(MOSQUITTO_PATH, Args{ "-c", Path("broker.conf") }, m_folder, name);
    // Returns only once the port accepts connections, so a client started next is not refused for
    // coming too early.
    ASSERT_TRUE(WaitUntil([&] { return qzhosttest::AcceptsOnLoopback(m_port); })) << m_broker->Err();
}

// Needs a started broker. SIGKILL gives it no chance to save on exit, so only what autosave wrote
// survives. Wait comes before the reset, so the process has ended before another can take its
// port; the null pointer then tells TearDown and the tests that no broker runs.
void NetworkTest::KillBroker()
{
    m_broker->Signal(SIGKILL);
    m_broker->Wait();
    m_broker.reset();
}

std::string NetworkTest::Url() const
{
    return std::string("mqtts://") + USER + "@127.0.0.1:" + std::to_string(m_port) + "/" + PREFIX;
}

// Only the CA and the password file vary. The client certificate stays valid, so a refusal comes
// from the one thing a test changed.
Args NetworkTest::Login(const std::string& ca, const std::string& passwordFile) const
{
    return { "--mqtt", Url(), "--mqtt-ca", Path(ca), "--mqtt-cert", Path("client.crt"), "--mqtt-key",
             Path("client.key"), "--mqtt-password-file", Path(passwordFile) };
}

void NetworkTest::MakeHost(const std::string& host, const std::vector<std::string>& stations)
{
    std::filesystem::create_directory(Path(host));
    for (const std::string& station : stations) {
        // Bytes from 0x80 up mark a non-ASCII name: the first letter of "Ålesund" is 0xC3 0x85 in
        // UTF-8, so that station gets the marker ODD1. The cast is needed where char is signed.
        Args add = { "station", "add", station, "--probe", "sim:hmp243", "--interval", "1", "--settings",
                     Path(host + "/settings.db") };
        // RINEX markers are ASCII; the station's own name need not be.
        if (std::any_of(station.begin(), station.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            add = Join(add, { "--marker", "ODD1" });
        RunTool(QZHOST_PATH, add, m_folder);
    }
}

// Does not wait for a connection, since tests also start hosts with no broker or a refused login.
// The settings and CSV paths depend on the host's name alone, so a restart carries on with the
// same files.
std::unique_ptr<ChildProcess> NetworkTest::StartHost(const std::string& host, const Args& login)
{
    const Args args = Join({ "run", "--settings", Path(host + "/settings.db"), "--quiet", "--verbose", "--csv",
                             HostCsv(host), "--host-name", host },
                           login);
    auto process = std::make_unique<ChildProcess>(QZHOST_PATH, args, m_folder, host + "-" + std::to_string(++m_starts));
    EXPECT_TRUE(process->Started());
    return process;
}

// The fixed client id lets the broker match a restarted collector to its kept session. Waiting for
// "connected as" makes sure it is there before the test goes on.
std::unique_ptr<ChildProcess> NetworkTest::StartCollector()
{
    std::filesystem::create_directories(Path("archive"));
    const Args args = Join({ "collect", "--settings", Path("archive/settings.db"), "--csv", ArchiveCsv(),
                             "--client-id", "qz-test-archive" },
                           Login());
    auto process =
        std::make_unique<ChildProcess>(QZHOST_PATH, args, m_folder, "collector-" + std::to_string(++m_starts));
    EXPECT_TRUE(WaitUntil([&] { return process->Err().find("connected as") != std::string::npos; }))
        << process->Err();
    return process;
}

// Leaves the pointer set, so a test can still read the ended process's error output.
void NetworkTest::Stop(std::unique_ptr<ChildProcess>& process)
{
    process->Signal(SIGTERM);
    EXPECT_EQ(process->Wait(), 0) << process->Err();
}

size_t NetworkTest::Rows(const std::string& csv, const std::string& station) const
{
    return e2erun::OfStation(e2erun::ReadCsv(csv), station).size();
}

// Sorting makes files comparable whatever order the samples arrived in, and repeated lines stay,
// so a doubled sample shows up as a difference.
std::vector<std::string> NetworkTest::SortedRows(const std::vector<std::string>& files)
{
    std::vector<std::string> rows;
    for (const std::string& file : files) {
        const std::vector<std::string> lines = e2erun::WholeLines(qzhosttest::ReadFile(file));
        // Skips the header; an empty file has none, and stepping over it would pass the end.
        rows.insert(rows.end(), lines.begin() + (lines.empty() ? 0 : 1), lines.end());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace e2enet
