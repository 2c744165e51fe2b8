// The server on a loopback port of its own, asked by a plain socket client.
#include "statuspage/StatusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Fixtures.h"

namespace qzhost {
namespace {

using pagetest::At;
using pagetest::FixedTime;
using pagetest::NOW_GPS;

// Bounds one recv call, not the whole answer, so a server that never answers fails a test instead
// of hanging it.
constexpr int CLIENT_TIMEOUT_S = 10;

// Sends text as one request and reads the answer to the end.
std::string Ask(int port, const std::string& text, bool closeEarly = false)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{ CLIENT_TIMEOUT_S, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        for (std::size_t sent = 0; sent < text.size();) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a send to a
            // connection the server has already closed return an error; otherwise SIGPIPE would
            // end the whole test program.
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        if (!closeEarly) {
            char buffer[65536];
            // Reads until the server closes the connection (0) or a timeout or other error comes
            // (-1), without looking at Content-Length. An answer whose connection stays open would
            // therefore take the full timeout.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // Empty when the connection failed or closeEarly was set; a failed connection thus shows up as
    // a wrong status line in the caller.
    return answer;
}

std::string Get(int port, const std::string& target)
{
    return Ask(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Without a line break find gives npos and the whole answer comes back, so an empty answer gives
// an empty status line.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Holds the board, history and log that the tests' servers work on. A test keeps its server in a
// local variable, so it is destroyed before these members, which its log function reaches through
// the captured this.
class StatusServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The running state and the 3 samples are what the station and metrics cases look for
        // further down.
        m_board.Update("North", [](StationStatus& s) {
            s.state = StationState::RUNNING;
            s.interval = 1;
            s.samples = 3;
        });
        // The only sample in the history: its pressure of 1000 is the mean that the samples case
        // expects, and the case with a valid since value expects it to be left out.
        m_history->Add(At("North", NOW_GPS - 60, 20, 50, 1000));
    }
    std::unique_ptr<StatusServer> Start(std::size_t queued = 16)
    {
        StatusServerOptions options;
        // Port 0 lets the system choose a free port, so test runs do not collide; Port() gives the
        // chosen one after Bind.
        options.address = { "127.0.0.1", 0 };
        options.log = [this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log += std::to_string(level) + " " + text + "\n";
        };
        options.now = [] { return FixedTime(); };
        options.queued = queued;
        auto server = std::make_unique<StatusServer>(m_board, m_history, std::move(options));
        std::string error;
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns the server.
        EXPECT_TRUE(server->Bind(error)) << error;
        server->Start();
        return server;
    }

    StatusBoard m_board;
    std::shared_ptr<HistoryStore> m_history = std::make_shared<HistoryStore>();
    std::mutex m_logMutex;
    std::string m_log;
};

TEST_F(StatusServerTest, ServesThePagesTheApiAndTheMetrics)
{
    auto server = Start();
    const int port = server->Port();
    ASSERT_GT(port, 0);
    EXPECT_NE(m_log.find("status page on http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos);
    EXPECT_EQ(m_log.find("no login"), std::string::npos);

    const struct {
        std::string target, status, part;
    } cases[] = {
        { "/", "HTTP/1.1 200 OK", "data-station=\"North\"" },
        { "/?page=1", "HTTP/1.1 200 OK", "<svg class=\"plot pressure\"" },
        { "/?page=x", "HTTP/1.1 400 Bad Request", "page must be" },
        { "/assets/page.js", "HTTP/1.1 200 OK", "Content-Type: text/javascript" },
        { "/assets/page.css", "HTTP/1.1 200 OK", "Content-Type: text/css" },
        { "/api/stations", "HTTP/1.1 200 OK", "\"name\":\"North\",\"state\":\"running\"" },
        { "/api/stations/North/samples", "HTTP/1.1 200 OK", "\"pressure_hpa\":{\"mean\":1000" },
        { "/api/stations/North/samples?since=2026-12-24T12:00:00Z", "HTTP/1.1 200 OK", "\"points\":[]" },
        { "/api/stations/North/samples?since=soon", "HTTP/1.1 400 Bad Request", "since must be" },
        { "/api/stations/South/samples", "HTTP/1.1 404 Not Found", "no such station" },
        { "/stations/North/table", "HTTP/1.1 200 OK", "<table class=\"history\">" },
        { "/stations/North/plots", "HTTP/1.1 200 OK", "<div class=\"plots\" data-station=\"North\"" },
        { "/stations/%3Cb%3E/plots", "HTTP/1.1 404 Not Found", "No station is called &quot;&lt;b&gt;&quot;" },
        { "/metrics", "HTTP/1.1 200 OK", "qzhost_station_samples_total{station=\"North\"} 3" },
        { "/nothing", "HTTP/1.1 404 Not Found", "nothing at this address" },
    };
    // Each target is asked over a connection of its own. The last two checks hold for every case,
    // so the 400 and 404 answers must carry these headers too.
    for (const auto& c : cases) {
        const std::string answer = Get(port, c.target);
        EXPECT_EQ(StatusLine(answer), c.status) << c.target;
        EXPECT_NE(answer.find(c.part), std::string::npos) << c.target << "\n" << answer.substr(0, 400);
        EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << c.target;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.target;
    }
}

TEST_F(StatusServerTest, TurnsAwayBadRequestsAndGoesOn)
{
    auto server = Start();
    const int port = server->Port();
    const std::string big(64 * 1024, 'x');
    const struct {
        std::string request, status;
    } cases[] = {
        { "BLAH\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody", "HTTP/1.1 400 Bad Request" },
        { "POST /api/stations HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed" },
        { "PUT /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed" },
        { std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "HTTP/1.1 400 Bad Request" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusLine(Ask(port, c.request)), c.status) << c.request.substr(0, 60);
    // Half a request, then gone; a client that says nothing at all.
    Ask(port, "GET / HTTP/1.1\r\nHo", true);
    Ask(port, "", true);
    // A normal request after all the bad ones shows that the server still answers.
    const std::string metrics = Get(port, "/metrics");
    EXPECT_EQ(StatusLine(metrics), "HTTP/1.1 200 OK");
    // The answered ones at least; the two gone may still be in hand.
    const std::string counter = "\nqzhost_http_rejected_requests_total ";
    // The line break in front ties the match to the start of a line, so comment lines of the
    // metrics format that hold the same name are passed over.
    const std::size_t at = metrics.find(counter);
    ASSERT_NE(at, std::string::npos);
    // One for each of the 7 requests in the table. stoi reads the digits and stops at the end of
    // the line.
    EXPECT_GE(std::stoi(metrics.substr(at + counter.size())), 7);
}

TEST_F(StatusServerTest, ConnectionsBeyondTheQueueGet503)
{
    // With no room in the queue even the first connection gets the 503.
    auto server = Start(0);
    const std::string answer = Get(server->Port(), "/");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable") << answer;
}

TEST_F(StatusServerTest, WarnsOfAnAddressBeyondThisMachineAndReportsABusyPort)
{
    StatusServerOptions options;
    options.address = { "0.0.0.0", 0 };
    // No lock, unlike in the fixture's Start: the two servers here are bound but not started.
    options.log = [this](int level, const std::string& text) { m_log += std::to_string(level) + " " + text + "\n"; };
    options.now = [] { return FixedTime(); };
    StatusServer open(m_board, m_history, options);
    std::string error;
    ASSERT_TRUE(open.Bind(error)) << error;
    EXPECT_NE(m_log.find("1 the status page listens on 0.0.0.0:" + std::to_string(open.Port()) +
                         ", beyond this machine, and has no login"),
              std::string::npos)
        << m_log;

    options.address = { "127.0.0.1", open.Port() };
    StatusServer busy(m_board, m_history, options);
    EXPECT_FALSE(busy.Bind(error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(open.Port())), std::string::npos) << error;
}

}  // namespace
}  // namespace qzhost
