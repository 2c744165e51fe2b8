/*
 * Serves the status page over HTTP. The listening thread hands each accepted connection to
 * BoundedPool, and a worker runs process_and_close_socket, which peeks at the request head until
 * the gate has a verdict and lets the library parse and route the request only when it passes.
 * Handlers read the board and the history and answer with a finished string. Another thread may
 * fill the history from earlier samples meanwhile. Bind must succeed before Start; Stop ends and
 * joins both threads.
 */
#include "statuspage/StatusServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

#include "statuspage/ApiJson.h"
#include "statuspage/Metrics.h"
#include "statuspage/PageAssets.h"
#include "statuspage/RequestGate.h"
#include "statuspage/StatusPage.h"

namespace qzhost {

namespace {

// Bounds the wait for a complete head as a whole, and after that each single read by the library.
constexpr int READ_TIMEOUT_MS = 5000;
constexpr int WRITE_TIMEOUT_MS = 5000;
// While a head is incomplete, the gate looks again this often at the latest.
constexpr int GATE_POLL_MS = 50;
// What a turned-away client may still send is read and dropped, within
// these bounds, so that it sees the answer rather than a reset.
constexpr std::size_t DRAIN_BYTES_MAX = 1 << 20;
constexpr int DRAIN_MS = 200;

// Set as the library's default headers. The policy allows scripts and styles from this host alone
// and none inline, which is why the style sheet and the script have routes of their own.
const char* const SECURITY_HEADERS[][2] = {
    { "Content-Security-Policy",
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'" },
    { "X-Content-Type-Options", "nosniff" },
    { "Referrer-Policy", "no-referrer" },
    { "X-Frame-Options", "DENY" },
    { "Cache-Control", "no-store" },
};

// Held at 0 or above, because poll takes a negative time as waiting without limit.
int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Also true when poll reports an error or a hang-up; the recv or send that follows then finds out
// what happened.
bool WaitFor(int sock, short events, int ms)
{
    pollfd p{ sock, events, 0 };
    int n;
    do
        n = ::poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

bool SendAll(int sock, const char* data, std::size_t size)
{
    // One deadline covers the whole buffer rather than each send: once it has passed, the first
    // wait on a full socket gives up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_TIMEOUT_MS);
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE, which would
        // end the process by default. MSG_DONTWAIT leaves all waiting to WaitFor and its limit.
        const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(sock, POLLOUT, MsLeft(deadline)))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// The socket as the library reads and writes it, with the time limits.
class SocketStream final : public httplib::Stream {
public:
    // Does not own the socket; process_and_close_socket closes it after the stream is gone.
    explicit SocketStream(int sock) : m_sock(sock) {}
    bool is_readable() const override { return WaitFor(m_sock, POLLIN, READ_TIMEOUT_MS); }
    bool is_writable() const override { return WaitFor(m_sock, POLLOUT, WRITE_TIMEOUT_MS); }
    ssize_t read(char* ptr, size_t size) override
    {
        // A silent client gives -1 after the time limit instead of holding the worker in recv. A
        // result of 0 still means that the peer has closed its side.
        if (!is_readable())
            return -1;
        ssize_t n;
        do
            n = ::recv(m_sock, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        // All or nothing: if only a part could be sent, the library is told that the write failed.
        return SendAll(m_sock, ptr, size) ? static_cast<ssize_t>(size) : -1;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(&getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(&getsockname, ip, port); }
    socket_t socket() const override { return m_sock; }

private:
    // Serves both ends of the connection, since getpeername and getsockname have the same
    // signature. On failure ip stays empty and port 0.
    void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear();
        port = 0;
        if (get(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        char host[NI_MAXHOST];
        char serv[NI_MAXSERV];
        // The numeric flags keep this from asking a name server, which could hold up the worker.
        if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                        NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(serv);
        }
    }

    int m_sock;
};

// Set on the listening thread while it answers a connection beyond the queue.
thread_local bool t_overflow = false;

// A fixed set of workers and a bounded queue. A connection beyond the
// queue is answered at once with 503 on the listening thread.
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(int workers, std::size_t queued) : m_max(queued)
    {
        // The threads start in the body, once every member is initialised, including m_stop, which
        // is declared after them.
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { Work(); });
    }
    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counts waiting jobs only: with 4 busy workers and room for 16, 20 connections are
            // held and the next one is refused. fn is moved only when there is room, so it is
            // still whole for the call below.
            if (m_jobs.size() < m_max) {
                m_jobs.push_back(std::move(fn));
                m_wake.notify_one();
                return;
            }
        }
        // The job runs here, outside the lock. The flag reaches process_and_close_socket because
        // fn calls it on this same thread; it must be cleared again, or later jobs run here would
        // see it.
        t_overflow = true;
        fn();
        t_overflow = false;
    }
    // Must run before the pool is destroyed, since destroying a std::thread that has not been
    // joined ends the process.
    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex, so that a worker between its test and its wait cannot miss the
            // wake-up.
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    void Work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                // The queue is empty here only when the pool is stopping. Jobs still queued at
                // that time are therefore run first, and their sockets get closed.
                if (m_jobs.empty())
                    return;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock, so that other workers can take jobs meanwhile.
            fn();
        }
    }

    std::size_t m_max;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};

// Builds the whole answer by hand, for requests that the library never gets to see. HTTP requires
// a 405 to name the allowed methods in Allow.
std::string Answer(int status, const char* reason, const std::string& text)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n" + (status == 405 ? "Allow: GET, HEAD\r\n" : "") + "\r\n" + text;
}

}  // namespace

// Derives from the library's server in order to override process_and_close_socket, where an
// accepted connection arrives. Handlers run on several workers at once, so the counters and the
// stop flags are atomic.
class StatusServer::Impl final : public httplib::Server {
public:
    Impl(const StatusBoard& board, std::shared_ptr<HistoryStore> history, StatusServerOptions options)
        : m_board(board), m_history(std::move(history)), m_options(std::move(options)), m_log(OrStderr(m_options.log))
    {
        // A factory that the library calls when it starts to listen; the library then owns the
        // pool and deletes it.
        new_task_queue = [this] { return new BoundedPool(m_options.workers, m_options.queued); };
        // The gate judges a single head per connection, so a second request on the same one would
        // reach the library unchecked.
        set_keep_alive_max_count(1);
        // In line with the gate, which turns away requests with a body.
        set_payload_max_length(0);
        set_read_timeout(READ_TIMEOUT_MS / 1000, 0);
        set_write_timeout(WRITE_TIMEOUT_MS / 1000, 0);
        httplib::Headers headers;
        for (const auto& h : SECURITY_HEADERS)
            headers.emplace(h[0], h[1]);
        set_default_headers(headers);
        // The library's default shares the port (SO_REUSEPORT): a second
        // host would take half of the requests instead of being refused.
        set_socket_options([](socket_t sock) {
            // Allows a restart to bind while old connections are still in TIME_WAIT, yet refuses a
            // port on which another process listens.
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        Routes();
    }

    bool BindTo(std::string& error)
    {
        const HttpAddress& a = m_options.address;
        // Port 0 lets the system choose a free one, and Port and Shown report the number it gave.
        // Either way of binding leaves a value of 0 or less on failure.
        m_port = a.port == 0 ? bind_to_any_port(a.host) : (bind_to_port(a.host, a.port) ? a.port : -1);
        if (m_port <= 0) {
            error = "the status page cannot listen on " + Shown() + ": " + std::strerror(errno);
            return false;
        }
        if (!IsLoopback(a.host))
            m_log(LOG_WARNING, "the status page listens on " + Shown() +
                                   ", beyond this machine, and has no login: anyone who reaches it sees the "
                                   "stations");
        m_log(LOG_INFO, "status page on http://" + Shown() + "/");
        return true;
    }

    void Run()
    {
        // listen_after_bind blocks until stop is called, hence a thread of its own. It needs the
        // socket that BindTo has bound.
        m_listener = std::thread([this] { listen_after_bind(); });
        std::set<std::string> names;
        // The names are taken once and copied into the thread, so a station that joins the board
        // later is not refilled.
        for (const StationStatus& s : m_board.Snapshot())
            names.insert(s.name);
        if (m_options.refill.end > 0)
            m_refill = std::thread([this, names] { RefillHistory(names); });
    }

    void Halt()
    {
        // Safe to repeat, as when Stop is called and the destructor calls it again: a joined
        // thread is no longer joinable and is passed over.
        m_stopRefill = true;
        if (m_refill.joinable())
            m_refill.join();
        if (m_listener.joinable()) {
            // Set before stop, so that a worker waiting for the rest of a head gives up at its
            // next look, after GATE_POLL_MS or so, and does not hold up the join for the whole
            // read time limit.
            m_stopping = true;
            stop();
            m_listener.join();
        }
    }

    int Port() const { return m_port; }

private:
    std::string Shown() const
    {
        const HttpAddress& a = m_options.address;
        // An IPv6 address is put in brackets to part its colons from the port: ::1 and 8080 give
        // [::1]:8080.
        const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
        // Before a successful bind the configured port is shown, so the error message names what
        // was asked for.
        return host + ":" + std::to_string(m_port > 0 ? m_port : a.port);
    }

    void RefillHistory(const std::set<std::string>& names)
    {
        // Asks for samples from one history length before now on. The stop flag goes along so that
        // Halt can signal a read that is still going on.
        const RefillResult r = Refill(m_options.refill, names, Now().gps - HISTORY_BUCKETS * BUCKET_SECONDS, *m_history,
                                      m_stopRefill);
        if (!r.error.empty())
            m_log(LOG_WARNING, "the status page's history cannot be read from " + m_options.refill.path + ": " + r.error);
        else
            m_log(LOG_INFO, "status page: " + std::to_string(r.samples) + " samples of the last day read from " +
                                m_options.refill.path + (r.truncated ? " (only its last 256 MiB)" : ""));
    }

    // Handlers that need the time call this once and pass the result on, so that all times within
    // one answer agree.
    PageTime Now() const { return m_options.now(); }

    // The stations on the board; the histories of others are let go.
    std::vector<StationStatus> Stations() const
    {
        std::vector<StationStatus> stations = m_board.Snapshot();
        std::set<std::string> names;
        for (const StationStatus& s : stations)
            names.insert(s.name);
        // Happens as part of answering, not on a timer: the history of a station that has left the
        // board stays until the next request for the overview, the station list or the metrics.
        m_history->Retain(names);
        return stations;
    }

    void Reply(httplib::Response& res, const std::string& body, const char* type)
    {
        // Counts the 404 answers as well, whereas refusals by the gate and by BadRequest go to
        // m_rejected.
        ++m_requests;
        res.set_content(body, type);
    }

    void NotFound(httplib::Response& res, const std::string& what)
    {
        res.status = 404;
        Reply(res, NotFoundPage(what), "text/html; charset=utf-8");
    }

    void Routes()
    {
        static constexpr const char* HTML = "text/html; charset=utf-8";
        static constexpr const char* JSON = "application/json; charset=utf-8";
        Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t page = 1;
            if (req.has_param("page")) {
                const std::string p = req.get_param_value("page");
                // from_chars stops at the first character that is not a digit, so "2x" leaves ptr
                // short of the end; "-1" and an empty value are errors. A number past the last
                // page is accepted here and clamped by OverviewPage.
                const auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), page);
                if (ec != std::errc() || ptr != p.data() + p.size() || page == 0)
                    return BadRequest(res, "page must be a whole number from 1");
            }
            const PageTime now = Now();
            Reply(res, OverviewPage(Stations(), *m_history, now, page), HTML);
        });
        Get("/assets/page.css", [this](const httplib::Request&, httplib::Response& res) {
            Reply(res, PAGE_CSS, "text/css; charset=utf-8");
        });
        Get("/assets/page.js", [this](const httplib::Request&, httplib::Response& res) {
            Reply(res, PAGE_JS, "text/javascript; charset=utf-8");
        });
        Get("/api/stations", [this](const httplib::Request&, httplib::Response& res) {
            const PageTime now = Now();
            Reply(res, StationsJson(Stations(), *m_history, now, m_board.Outbox()), JSON);
        });
        Get(R"(/api/stations/(.+)/samples)", [this](const httplib::Request& req, httplib::Response& res) {
            // The library has already percent-decoded the path, so this is the name as the board
            // knows it, and the pattern lets it contain slashes.
            const std::string name = req.matches[1];
            const PageTime now = Now();
            std::int64_t from = now.FirstMinute();
            if (req.has_param("since")) {
                const std::optional<double> since = ParseSince(req.get_param_value("since"));
                if (!since)
                    return BadRequest(res, "since must be a UTC time such as 2026-12-24T20:00:00Z or Unix seconds");
                // Buckets that end after the time given.
                from = std::max(from, MinuteOf(UtcToGps(now, *since)));
            }
            // Asks the board rather than the history, so that a station without samples yet is not
            // taken for an unknown one.
            if (!m_board.Find(name)) {
                res.status = 404;
                return Reply(res, "{\"error\":\"no such station\"}\n", JSON);
            }
            Reply(res, SamplesJson(name, m_history->Since(name, from), now), JSON);
        });
        Get(R"(/stations/(.+)/(plots|table))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            const std::optional<StationStatus> station = m_board.Find(name);
            if (!station)
                return NotFound(res, "No station is called \"" + name + "\".");
            const PageTime now = Now();
            const std::vector<Bucket> buckets = m_history->Since(name, now.FirstMinute());
            // The plots are a bare fragment without head or body, the table a whole page.
            if (req.matches[2] == "plots")
                Reply(res, StationPlots(*station, buckets, now), HTML);
            else
                Reply(res, StationTablePage(*station, buckets, now), HTML);
        });
        Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            const PageTime now = Now();
            const std::vector<StationStatus> stations = Stations();
            // The + 1 is this very request, which Reply counts only after the text has been made.
            Reply(res, MetricsText(stations, now, { m_requests.load() + 1, m_rejected.load() }, m_board.Outbox()),
                  "text/plain; version=0.0.4; charset=utf-8");
        });
        set_error_handler([this](const httplib::Request&, httplib::Response& res) {
            // The library also calls this after a handler has set an error status itself, so a
            // body that is already there must be left alone.
            if (res.status == 404 && res.body.empty())
                return NotFound(res, "There is nothing at this address.");
            if (res.body.empty())
                res.set_content("error " + std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
        });
    }

    // The present difference between the scales holds the distance of their epochs and the leap
    // seconds in one, and is applied to the time asked for.
    static double UtcToGps(const PageTime& now, double utc) { return utc + (now.gps - now.utc); }

    void BadRequest(httplib::Response& res, const std::string& why)
    {
        ++m_rejected;
        res.status = 400;
        res.set_content(why + "\n", "text/plain; charset=utf-8");
    }

    // Checks the request head before the library reads it; one request
    // per connection.
    bool process_and_close_socket(socket_t sock) override
    {
        bool done = false;
        // A connection beyond the queue skips the gate, whose wait for the head would keep the
        // listening thread from accepting others.
        const GateVerdict verdict = t_overflow ? GateVerdict::BAD_REQUEST : Gate(sock);
        if (t_overflow) {
            Refuse(sock, Answer(503, "Service Unavailable", "too many requests at once\n"));
        } else if (verdict == GateVerdict::PASS) {
            // With the mark still raised, poll would not report the last bytes of a head once the
            // library has read the rest and fewer than the mark remain.
            const int one = 1;  // the gate may have raised it
            ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
            SocketStream stream(sock);
            bool closed = false;
            // The second argument tells the library that the connection ends after this request.
            done = process_request(stream, true, closed, [](httplib::Request&) {});
        } else if (verdict == GateVerdict::NOT_ALLOWED) {
            Refuse(sock, Answer(405, "Method Not Allowed", "the status page is read-only\n"));
        } else {
            Refuse(sock, Answer(400, "Bad Request", "malformed or too large request\n"));
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return done;
    }

    // Waits until the head is complete or found wrong; a head not complete
    // within the read time limit is a bad one.
    GateVerdict Gate(int sock) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READ_TIMEOUT_MS);
        // As large as the longest head allowed, so a head that fills it without ending is refused
        // by CheckRequestHead.
        char head[REQUEST_HEAD_MAX];
        for (;;) {
            // Peeking leaves the bytes in the socket: each look sees the head from its start, and
            // the library can later read all of it.
            ssize_t n;
            do
                n = ::recv(sock, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            // The peer has closed its side before the head was complete.
            if (n == 0)
                return GateVerdict::BAD_REQUEST;
            if (n < 0 && errno != EAGAIN)
                return GateVerdict::BAD_REQUEST;
            if (n > 0) {
                const GateVerdict v = CheckRequestHead(std::string_view(head, static_cast<std::size_t>(n)));
                if (v != GateVerdict::NEED_MORE)
                    return v;
                // Wake only when more than what is here has come.
                const int more = static_cast<int>(n) + 1;
                ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
            }
            const int left = MsLeft(deadline);
            if (left == 0 || m_stopping)
                return GateVerdict::BAD_REQUEST;
            // The peeked bytes are still in the socket, so without the raised mark this wait would
            // end at once and the loop would spin. The short limit lets the loop notice
            // m_stopping.
            WaitFor(sock, POLLIN, std::min(left, GATE_POLL_MS));
        }
    }

    void Refuse(int sock, const std::string& answer)
    {
        ++m_rejected;
        const int one = 1;  // the gate may have raised it
        ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
        SendAll(sock, answer.data(), answer.size());
        ::shutdown(sock, SHUT_WR);
        // Sending has been shut down by now, so the client sees where the answer ends and can
        // close in turn; recv then gives 0 and the drain ends before its limits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DRAIN_MS);
        char sink[4096];
        for (std::size_t drained = 0; drained < DRAIN_BYTES_MAX && WaitFor(sock, POLLIN, MsLeft(deadline));) {
            const ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
            if (n <= 0)
                break;
            drained += static_cast<std::size_t>(n);
        }
    }

    // Not owned: the board must outlive this object, whose threads read it until Halt has joined
    // them.
    const StatusBoard& m_board;
    std::shared_ptr<HistoryStore> m_history;
    StatusServerOptions m_options;
    LogFn m_log;
    // Stays -1 until a bind succeeds.
    int m_port = -1;
    std::atomic<bool> m_stopping{ false };
    std::atomic<bool> m_stopRefill{ false };
    std::atomic<std::uint64_t> m_requests{ 0 }, m_rejected{ 0 };
    std::thread m_listener, m_refill;
};

StatusServer::StatusServer(const StatusBoard& board, std::shared_ptr<HistoryStore> history, StatusServerOptions options)
    : m_impl(std::make_unique<Impl>(board, std::move(history), std::move(options)))
{
}

// Joins the threads while the members they use still exist.
StatusServer::~StatusServer() { Stop(); }

bool StatusServer::Bind(std::string& error) { return m_impl->BindTo(error); }
int StatusServer::Port() const { return m_impl->Port(); }
void StatusServer::Start() { m_impl->Run(); }
void StatusServer::Stop() { m_impl->Halt(); }

}  // namespace qzhost
