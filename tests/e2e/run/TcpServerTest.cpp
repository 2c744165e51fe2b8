// A probe behind a TCP serial server (instrument-sim --tcp) that stops
// reading, resets the connection, refuses new ones and comes back on the
// same port: the host goes on with its other station, tells the loss once
// and samples the probe again once the server is back.
#include <signal.h>

#include "RunFixture.h"
#include "SimAnswers.h"

namespace e2erun {

namespace {

constexpr std::uint64_t SEED = 5;
constexpr int ANSWERS = 100;

class TcpServerTest : public RunTest {
protected:
    size_t RowsOf(const std::string& station) const { return OfStation(ReadCsv(Path("out.csv")), station).size(); }
    // Waits until the station beside has sampled count more intervals.
    bool WaitBeside(size_t more) { return WaitForRows(Path("out.csv"), "Beside", RowsOf("Beside") + more); }
};

TEST_F(TcpServerTest, ResetRefusedAndBack)
{
    const Args options = { "--seed", std::to_string(SEED) };
    Sim server = StartTcpSim("hmp243", 0, options, "server");
    ASSERT_GT(server.port, 0);
    const std::string device = "tcp://127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(Qz({ "station", "add", "Wire", "--probe", device, "--interval", "1" }).status, 0);
    ASSERT_EQ(Qz({ "station", "add", "Beside", "--probe", "sim:hmp243", "--interval", "1" }).status, 0);
    auto host = StartHost({ "--csv", Path("out.csv") });
    ASSERT_TRUE(WaitForRows(Path("out.csv"), "Wire", 2)) << host->Err();

    // The server stops reading; a poll waits unread in its socket, so its
    // end closes the connection with a reset.
    server.process->Signal(SIGSTOP);
    ASSERT_TRUE(WaitBeside(2)) << host->Err();
    server.process->Signal(SIGKILL);
    server.process->Wait();
    ASSERT_TRUE(WaitUntil([&] { return Count(host->Err(), " lost ") >= 1; })) << host->Err();

    // Nothing listens: reopening is refused for a few back-off rounds while
    // the other station goes on.
    const size_t wireBefore = RowsOf("Wire");
    ASSERT_TRUE(WaitBeside(3)) << host->Err();
    EXPECT_EQ(RowsOf("Wire"), wireBefore);

    Sim again = StartTcpSim("hmp243", server.port, options, "server-again");
    ASSERT_EQ(again.port, server.port) << "the port was taken meanwhile: " << again.process->Err();
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("is back") != std::string::npos; })) << host->Err();
    // Good news is information, not a warning.
    {
        const std::string err = host->Err();
        const size_t back = err.find("is back");
        const std::string line = err.substr(err.rfind('\n', back) + 1, back - err.rfind('\n', back));
        EXPECT_NE(line.find(" qzhost information: connection \"Stations\\Wire\\Probe\""), std::string::npos) << line;
    }
    ASSERT_TRUE(WaitForRows(Path("out.csv"), "Wire", wireBefore + 3)) << host->Err();
    StopHost(*host, SIGTERM);

    const std::string err = host->Err();
    EXPECT_EQ(Count(err, " lost "), 1u) << err;
    EXPECT_NE(err.find("reset by peer"), std::string::npos) << err;
    EXPECT_EQ(Count(err, "is back"), 1u) << err;
    EXPECT_EQ(Count(err, "cannot start"), 0u) << err;

    // After the loss the samples are the new server's answers from its first.
    const std::vector<Row> rows = OfStation(ReadCsv(Path("out.csv")), "Wire");
    std::vector<ProbeAnswer> resumed;
    for (size_t i = wireBefore; i < rows.size(); ++i)
        resumed.push_back({ rows[i].humidity, rows[i].temperature });
    std::string why;
    EXPECT_TRUE(MatchInOrder<ProbeAnswer>(resumed, ProbeAnswers(SEED, ANSWERS), SameProbe, 1, 1, why)) << why;
}

}  // namespace

}  // namespace e2erun
