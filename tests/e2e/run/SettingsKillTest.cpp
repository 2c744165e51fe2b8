// qzhost settings set killed at many moments of its write: the store opens
// after every kill, and every write whose end was seen is kept.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "RunFixture.h"
#include "kernel/Registry.h"

namespace e2erun {

namespace {

constexpr int ROUNDS = 200;
// A fresh store now and then, so that kills also land while one is made.
constexpr int ROUNDS_PER_STORE = 25;
// Kill moments spread over a little more than a whole write.
constexpr int MOMENTS = 100;
constexpr int MOMENT_STRIDE = 37;
constexpr double SPREAD = 1.2;
constexpr int TIMING_WRITES = 5;
constexpr std::chrono::microseconds CLOSE_STEP{ 200 };
constexpr int KILLED = -100 - SIGKILL;
const std::string KEY = "Kill\\Test";

// Wait looks every 20 ms, as long as a whole write here. -1 when the
// child did not end in time.
int WaitClosely(ChildProcess& child)
{
    const auto end = std::chrono::steady_clock::now() + qzhosttest::DEADLINE;
    int status;
    while ((status = child.Wait(std::chrono::milliseconds(0))) == -1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(CLOSE_STEP);
    return status;
}

// Opens the store in this process, as every command does, and closes it
// again; empty, or why it does not open.
class WhyNot : public Error_Handler {
public:
    void Error(const Object*, int, const char* text) override { why += text; }
    std::string why;
};

std::string OpenFails(const std::string& store)
{
    Registry::SetDatabasePath(store);
    WhyNot handler;
    Registry* root = Registry::Create("", ARegistry::READ_ONLY, &handler);
    if (!root)
        return handler.why.empty() ? "no reason given" : handler.why;
    Object::Destruct(root);
    return {};
}

class SettingsKillTest : public RunTest {
protected:
    Args Set(int i, const std::string& store) const
    {
        return { "settings", "set", KEY, "N" + std::to_string(i), std::to_string(i), "--type", "int",
                 "--settings", store };
    }
    Finished Export(const std::string& store) const
    {
        ChildProcess exporter(QZHOST_PATH, { "settings", "export", "--settings", store }, m_folder, "export");
        const int status = WaitClosely(exporter);
        return { status, exporter.Out(), exporter.Err() };
    }
};

TEST_F(SettingsKillTest, StoreOpensAfterEveryKillAndKeepsWhatWasDone)
{
    // The middle one of a few whole writes to a store that exists.
    std::vector<std::chrono::steady_clock::duration> writes;
    for (int i = 0; i < TIMING_WRITES; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        ChildProcess timed(QZHOST_PATH, Set(i, Path("timing.db")), m_folder, "timed");
        ASSERT_EQ(WaitClosely(timed), 0) << timed.Err();
        writes.push_back(std::chrono::steady_clock::now() - begin);
    }
    std::sort(writes.begin(), writes.end());
    const auto write = writes[writes.size() / 2];

    std::map<std::string, std::set<int>> done;
    // The stores are opened here only between the writers, never beside one.
    int kills = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        const std::string store = Path("store-" + std::to_string(i / ROUNDS_PER_STORE) + ".db");
        ChildProcess writer(QZHOST_PATH, Set(i, store), m_folder, "writer");
        ASSERT_TRUE(writer.Started());
        const double share = SPREAD * ((i * MOMENT_STRIDE) % MOMENTS) / MOMENTS;
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(write * share));
        // Ended by itself before the kill, or killed.
        int status = writer.Wait(std::chrono::milliseconds(0));
        if (status == -1) {
            writer.Signal(SIGKILL);
            status = WaitClosely(writer);
        }
        ASSERT_TRUE(status == 0 || status == KILLED) << "round " << i << ": status " << status << ": " << writer.Err();
        if (status == 0) {
            done[store].insert(i);
            continue;
        }
        ++kills;
        ASSERT_EQ(OpenFails(store), "") << "round " << i;
    }
    // Many moments must fall inside a write, or little was tested.
    EXPECT_GE(kills, ROUNDS / 4);

    for (const auto& [store, written] : done) {
        const Finished exported = Export(store);
        ASSERT_EQ(exported.status, 0) << exported.err;
        for (int i : written)
            EXPECT_NE(exported.out.find("\"N" + std::to_string(i) + "\" = int:" + std::to_string(i) + "\n"),
                      std::string::npos)
                << store << " lost N" << i << ":\n"
                << exported.out;
    }
    std::printf("%d writes killed, %d ended by themselves\n", kills, ROUNDS - kills);
}

}  // namespace

}  // namespace e2erun
