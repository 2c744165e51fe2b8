// The JSON Lines file lies in a folder that fills up (a small tmpfs of the
// test's own mount namespace) or, without the right to mount, cannot be
// written: the host tells it once, goes on polling and writing the CSV, and
// writes again when space returns, leaving only whole lines.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "RunFixture.h"

namespace e2erun {

namespace {

constexpr int STATIONS = 8;  // lines enough to fill a page of slack soon
constexpr size_t FILL_CHUNK = 4096;
constexpr mode_t OPEN_FOLDER = 0755;
constexpr mode_t SHUT_FOLDER = 0555;

class FullDiskTest : public RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        m_out = Path("out");
        ASSERT_EQ(mkdir(m_out.c_str(), OPEN_FOLDER), 0);
        // A mount of our own that no other process sees and that goes with us.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", m_out.c_str(), "tmpfs", 0, "size=64k") == 0) {
            m_tmpfs = true;
            return;
        }
        const std::string why = std::strerror(errno);
        if (geteuid() == 0)
            GTEST_SKIP() << "cannot mount a small tmpfs (" << why << "), and as root a folder cannot be made unwritable";
    }
    void TearDown() override
    {
        if (m_tmpfs)
            umount2(m_out.c_str(), MNT_DETACH);
        else
            chmod(m_out.c_str(), OPEN_FOLDER);
        RunTest::TearDown();
    }

    // Fills the tmpfs to the last byte, or shuts the folder.
    void TakeSpace()
    {
        if (!m_tmpfs) {
            ASSERT_EQ(chmod(m_out.c_str(), SHUT_FOLDER), 0);
            return;
        }
        const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string chunk(FILL_CHUNK, 'x');
        size_t size = chunk.size();
        while (size > 0) {
            const ssize_t n = write(fd, chunk.data(), size);
            if (n < 0 && errno == ENOSPC) {
                size /= 2;
            } else {
                ASSERT_GT(n, 0) << std::strerror(errno);
            }
        }
        close(fd);
    }
    void GiveSpace()
    {
        if (m_tmpfs) {
            ASSERT_EQ(unlink(Filler().c_str()), 0);
        } else {
            ASSERT_EQ(chmod(m_out.c_str(), OPEN_FOLDER), 0);
        }
    }
    std::string Filler() const { return m_out + "/filler"; }
    std::string Jsonl() const { return m_out + "/out.jsonl"; }
    size_t JsonlRows() const { return ReadJsonl(Jsonl()).size(); }
    size_t CsvRows() const { return ReadCsv(Path("out.csv")).size(); }

    std::string m_out;
    bool m_tmpfs = false;
};

TEST_F(FullDiskTest, HostWritesOnAndResumesWithWholeLines)
{
    for (int i = 0; i < STATIONS; ++i)
        ASSERT_EQ(Qz({ "station", "add", "S" + std::to_string(i), "--probe", "sim:hmp243", "--barometer",
                       "sim:ptb220", "--interval", "1" })
                      .status,
                  0);
    // Unwritable from the start when the folder is shut: an open file would
    // be written on regardless.
    if (!m_tmpfs) {
        ASSERT_NO_FATAL_FAILURE(TakeSpace());
    }
    auto host = StartHost({ "--csv", Path("out.csv"), "--jsonl", Jsonl() });
    if (m_tmpfs) {
        ASSERT_TRUE(WaitUntil([&] { return JsonlRows() >= STATIONS; })) << host->Err();
        ASSERT_NO_FATAL_FAILURE(TakeSpace());
    }
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find(Jsonl() + ": cannot") != std::string::npos; }))
        << host->Err();

    // Polling and the CSV go on while the JSON Lines file takes nothing.
    const size_t stuck = JsonlRows();
    const size_t csv = CsvRows();
    ASSERT_TRUE(WaitUntil([&] { return CsvRows() >= csv + 2 * STATIONS; })) << host->Err();
    EXPECT_EQ(JsonlRows(), stuck);

    ASSERT_NO_FATAL_FAILURE(GiveSpace());
    ASSERT_TRUE(WaitUntil([&] { return host->Err().find("writing again") != std::string::npos; })) << host->Err();
    ASSERT_TRUE(WaitUntil([&] { return JsonlRows() >= stuck + STATIONS; })) << host->Err();
    // Samples were lost while the disk was full: the run says so.
    StopHost(*host, SIGTERM, true, 3);
    EXPECT_NE(host->Err().find("samples were lost by the outputs"), std::string::npos);

    const std::string err = host->Err();
    EXPECT_EQ(Count(err, Jsonl() + ": cannot"), 1u) << err;
    EXPECT_EQ(Count(err, "writing again"), 1u) << err;
    // Every line whole (ReadJsonl fails on any other), the last one ended,
    // and what the JSON Lines file lacks is what the host said it lost.
    const std::string text = qzhosttest::ReadFile(Jsonl());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::regex lost("writing again, ([0-9]+) samples lost");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(err, match, lost)) << err;
    EXPECT_GT(std::stoul(match[1].str()), 0u);
    EXPECT_EQ(ReadJsonl(Jsonl()).size() + std::stoul(match[1].str()), CsvRows());
}

}  // namespace

}  // namespace e2erun
