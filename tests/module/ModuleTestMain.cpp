/*
 * Runs the module's tests on one set of process-wide pieces: a temporary settings file, a
 * hand-driven clock, an application object and its main window. The environment makes them before
 * the first test and takes them down after the last, so the accessors are usable only in between.
 * A Station builds on them: it loads the module against the shared host, has the factory make a
 * driver, and stops and releases it at the end.
 */
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ModuleFixture.h"
#include "TempFolder.h"
#include "streams/DriverData.h"
#include "kernel/Registry.h"

namespace moduletest {
namespace {

fakehost::App* g_app = nullptr;
qzwin::ManualClock* g_clock = nullptr;
std::string g_settings;

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        g_settings = m_folder.File("settings.db");
        Registry::SetDatabasePath(g_settings);

        g_clock = new qzwin::ManualClock(1000);
        qzwin::SetClock(g_clock);
        g_app = new fakehost::App();
        m_mainWnd = new CWnd();
        const RECT empty = { 0, 0, 0, 0 };
        m_mainWnd->Create(nullptr, "main", 0, empty, nullptr, 0);
        g_app->m_pMainWnd = m_mainWnd;
    }

    void TearDown() override
    {
        // Queued messages are handled while the window and the clock still exist.
        qzwin::RunUntilIdle();
        delete m_mainWnd;
        delete g_app;
        g_app = nullptr;
        qzwin::SetClock(nullptr);
        delete g_clock;
        g_clock = nullptr;
        Registry::SetDatabasePath("");
    }

private:
    qztest::TempFolder m_folder{ "qzmodule" };
    CWnd* m_mainWnd = nullptr;
};

}  // namespace

fakehost::App& App() { return *g_app; }
qzwin::ManualClock& MessageClock() { return *g_clock; }
const std::string& SettingsPath() { return g_settings; }

char* Chunk(const std::string& bytes)
{
    char* block = NewChunkBlock();
    // Bytes beyond CHUNK_BLOCK_SIZE are dropped. The block carries no length, so the receiver is
    // told it separately.
    std::memcpy(block, bytes.data(), bytes.size() < CHUNK_BLOCK_SIZE ? bytes.size() : CHUNK_BLOCK_SIZE);
    return block;
}

fakehost::Host& SharedHost()
{
    static fakehost::Host host;
    return host;
}

Station::Station() : host(SharedHost())
{
    LoadApp(&host);
    station = theFactory.CreateDecoder(nullptr, nullptr);
    fakehost::Target* t = &target;
    station->SetTarget(t);
}

Station::~Station()
{
    station->Stop();
    station->Release();
    // The target is a member and outlives this body, so late messages still find it.
    qzwin::RunUntilIdle();
}

void Station::RunTick()
{
    MessageClock().Advance(POLL_TICK_MS);
    qzwin::RunUntilIdle();
}

}  // namespace moduletest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new moduletest::Environment());
    // GoogleTest owns the environment added above and deletes it.
    return RUN_ALL_TESTS();
}
