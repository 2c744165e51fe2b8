// A station network of the test's own: a CA with server and client
// certificates, a broker password file, mosquitto on a free port of
// 127.0.0.1 (killed and started again at will), qzhost hosts each in a
// folder of its own, and the collector.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "RunFixture.h"

namespace e2enet {

using qzhosttest::ChildProcess;
using qzhosttest::WaitUntil;
using Args = std::vector<std::string>;

constexpr const char* USER = "qzhost";
constexpr const char* PASSWORD = "pw-Ek3q9-secret";
constexpr const char* PREFIX = "wx";

class NetworkTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }

    void StartBroker();
    void KillBroker();
    // mqtts://USER@127.0.0.1:PORT/PREFIX
    std::string Url() const;
    // The TLS and login options of a host or the collector.
    Args Login(const std::string& ca = "ca.crt", const std::string& passwordFile = "password") const;

    // A host folder with its settings store and stations sampling each second.
    void MakeHost(const std::string& host, const std::vector<std::string>& stations);
    std::unique_ptr<ChildProcess> StartHost(const std::string& host, const Args& login);
    std::unique_ptr<ChildProcess> StartCollector();
    // SIGTERM and a clean end.
    void Stop(std::unique_ptr<ChildProcess>& process);

    std::string HostCsv(const std::string& host) const { return Path(host + "/samples.csv"); }
    std::string ArchiveCsv() const { return Path("archive.csv"); }
    size_t Rows(const std::string& csv, const std::string& station) const;
    // The data lines of CSV files, sorted, header left out.
    static std::vector<std::string> SortedRows(const std::vector<std::string>& files);

    std::string m_folder;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_broker;
    int m_brokerStarts = 0;
    int m_starts = 0;
};

}  // namespace e2enet
