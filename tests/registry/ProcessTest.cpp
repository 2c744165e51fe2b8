// Several processes on one settings file: concurrent writers lose nothing,
// and a writer killed mid-run leaves every write it finished.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "StoreFixture.h"

namespace {

// Exit codes of the child processes.
constexpr int kChildOk = 0;
// Distinct codes let the exit status tell at which stage a child gave up.
constexpr int kChildNoStart = 2;
constexpr int kChildNoKey = 3;
constexpr int kChildWriteFailed = 4;

// A child process running body; killed and reaped if still running when
// this ends, so a failing test leaves no process behind.
class Child {
public:
    // The child leaves through _exit with the result of body. Returning instead would let it run
    // the rest of the test as a second copy, and a plain exit would also flush the stdio buffers
    // inherited from the parent.
    explicit Child(const std::function<int()>& body)
    {
        m_pid = fork();
        if (m_pid == 0) {
            _exit(body());
        }
    }
    ~Child()
    {
        // After Wait the pid is -1, and after a failed fork as well. The test matters because kill
        // with -1 signals all processes the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    // Only sends the signal; Wait must still follow to collect the status. Call it on a started
    // child that has not been waited for.
    void Kill() { kill(m_pid, SIGKILL); }
    // The wait status, once.
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        // The number may be given to another process once the child is reaped, so it is forgotten
        // here, and the destructor then does nothing.
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
};

// Reads exactly size bytes; false at end of file.
bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        // A pipe may hand over fewer bytes than asked, so the loop goes on with the remainder: for
        // an int, 3 bytes and then 1 still make one value. An error ends it just like end of file.
        const ssize_t n = read(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class Pipe {
public:
    Pipe() { m_ok = pipe(m_fds) == 0; }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Ok() const { return m_ok; }
    int ReadEnd() const { return m_fds[0]; }
    int WriteEnd() const { return m_fds[1]; }
    // A reader sees end of file only when the write end is closed in each process that holds a
    // copy. Both tests depend on this, so after a fork each side closes the end it does not use.
    void CloseRead() { Close(m_fds[0]); }
    void CloseWrite() { Close(m_fds[1]); }

private:
    static void Close(int& fd)
    {
        if (fd >= 0) {
            close(fd);
            // Marks the end as closed, so the destructor cannot close a descriptor number that has
            // since been reused.
            fd = -1;
        }
    }
    int m_fds[2] = {-1, -1};
    bool m_ok = false;
};

// Appends into a new string: GCC 12 at -O3 misreports "v" + number.
std::string Numbered(const char* prefix, int n)
{
    std::string name(prefix);
    name.append(std::to_string(n));
    return name;
}

constexpr int kWritesPerProcess = 60;

std::string SharedKey(int n)
{
    return "Shared\\Keys\\k" + std::to_string(n);
}

using ProcessTest = StoreTest;

TEST_F(ProcessTest, TwoWritersAtOnceLoseNothing)
{
    Pipe start;
    ASSERT_TRUE(start.Ok());
    // Each writer opens the key afresh per write, as the driver does, and
    // both create the same keys, so key creation races too.
    auto writer = [&start](int id) {
        // The child's own copy of the write end would keep the pipe open, and the read below would
        // then wait for ever.
        start.CloseWrite();
        char c;
        // Blocks until the last write end is closed. The expected result is 0, end of file; a byte
        // or an error means the start signal went wrong.
        if (read(start.ReadEnd(), &c, 1) != 0) {
            return kChildNoStart;
        }
        for (int n = 0; n < kWritesPerProcess; ++n) {
            // Declared before the two objects, so it is destroyed after them and they do not
            // outlive their handler.
            RecordingHandler h;
            RegistryPtr shared(Registry::Create(SharedKey(n).c_str(), ARegistry::READ_WRITE, &h));
            RegistryPtr own(Registry::Create("Shared\\Writers", ARegistry::READ_WRITE, &h));
            if (!shared || !own) {
                // The parent's failure message alone would not say why.
                std::fprintf(stderr, "writer %d: %s\n", id, h.reports.empty() ? "?" : h.reports[0].text.c_str());
                return kChildNoKey;
            }
            // Writer 1 at n = 7 stores by1 = 7 in Shared\Keys\k7 and by1_7 = 7 in Shared\Writers.
            // The names do not clash, so a missing one is a lost write and not an overwritten one.
            const std::string name = "by" + std::to_string(id);
            if (!shared->WriteInt(name.c_str(), n) || !own->WriteInt((name + "_" + std::to_string(n)).c_str(), n)) {
                return kChildWriteFailed;
            }
        }
        return kChildOk;
    };
    // The test opens the store only after both children have ended. An SQLite connection must not
    // be carried across a fork.
    Child first([&] { return writer(0); });
    Child second([&] { return writer(1); });
    ASSERT_TRUE(first.Started() && second.Started());
    start.CloseWrite();  // both go at once

    for (Child* c : {&first, &second}) {
        const int status = c->Wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kChildOk);
    }
    RegistryPtr writers = Open("Shared\\Writers", ARegistry::READ_ONLY);
    ASSERT_TRUE(writers);
    // Two writers with 60 values each make 120.
    EXPECT_EQ(writers->EnumValues().size(), 2u * kWritesPerProcess);
    for (int n = 0; n < kWritesPerProcess; ++n) {
        RegistryPtr shared = Open(SharedKey(n).c_str(), ARegistry::READ_ONLY);
        ASSERT_TRUE(shared) << n;
        EXPECT_EQ(shared->ReadInt("by0", -1), n);
        EXPECT_EQ(shared->ReadInt("by1", -1), n);
        EXPECT_EQ(writers->ReadInt(("by0_" + std::to_string(n)).c_str(), -1), n);
        EXPECT_EQ(writers->ReadInt(("by1_" + std::to_string(n)).c_str(), -1), n);
    }
    RegistryPtr keys = Open("Shared\\Keys", ARegistry::READ_ONLY);
    ASSERT_TRUE(keys);
    // Both processes raced to create k0 to k59. Exactly 60 entries means that no race left a key
    // twice.
    EXPECT_EQ(keys->EnumKeys().size(), static_cast<std::size_t>(kWritesPerProcess));
}

constexpr int kReportsBeforeKill = 40;
// Bounds the child's run if the kill does not come; the parent expects to stop it long before.
constexpr int kWriteLimit = 1000000;

TEST_F(ProcessTest, AWriterKilledMidRunKeepsEveryReportedWrite)
{
    Pipe reports;
    ASSERT_TRUE(reports.Ok());
    Child writer([&reports] {
        reports.CloseRead();
        RegistryPtr r(Registry::Create("Run", ARegistry::READ_WRITE, nullptr));
        if (!r) {
            return kChildNoKey;
        }
        // With over 2000 bytes in each string, the 40 rounds awaited by the parent push more than
        // 80,000 bytes through the store before the kill.
        const std::string padding(2000, 'p');
        for (int i = 0; i < kWriteLimit; ++i) {
            const std::string name = Numbered("v", i);
            if (!r->WriteInt(name.c_str(), i) ||
                !r->WriteString(Numbered("sv", i).c_str(), (padding + name).c_str())) {
                return kChildWriteFailed;
            }
            // Sent only after both writes returned true, so a number in the pipe stands for two
            // finished values. So small a pipe write is atomic, and the kill cannot leave half a
            // number.
            if (write(reports.WriteEnd(), &i, sizeof i) != sizeof i) {
                return kChildWriteFailed;
            }
        }
        return kChildOk;
    });
    ASSERT_TRUE(writer.Started());
    // Without this the parent would hold a write end itself, and the draining loop after the kill
    // would not reach end of file.
    reports.CloseWrite();

    int done = -1;
    for (int n = 0; n < kReportsBeforeKill; ++n) {
        ASSERT_TRUE(ReadAll(reports.ReadEnd(), &done, sizeof done));
    }
    writer.Kill();
    const int status = writer.Wait();
    // Confirms that the signal ended the writer; a normal exit would mean it failed or ran out of
    // rounds first.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Reports written before the kill are still in the pipe.
    int more = 0;
    while (ReadAll(reports.ReadEnd(), &more, sizeof more)) {
        done = more;
    }

    RegistryPtr r = Open("Run");
    ASSERT_TRUE(r) << (handler.reports.empty() ? "" : handler.reports[0].text);
    // Reports count up from 0, so done is the last finished round. Round done + 1 may be half
    // written and is not checked.
    for (int i = 0; i <= done; ++i) {
        const std::string name = Numbered("v", i);
        ASSERT_EQ(r->ReadInt(name.c_str(), -1), i) << name;
        ASSERT_EQ(std::string(r->ReadString(Numbered("sv", i).c_str(), "")), std::string(2000, 'p') + name);
    }
    // The killed process must not leave a lock or a state that blocks later writers.
    EXPECT_TRUE(r->WriteInt("after", 1));
    EXPECT_EQ(r->ReadInt("after", 0), 1);
}

}  // namespace
