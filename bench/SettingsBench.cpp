// One settings operation as the driver makes it (open the key, read or
// write one value, release) beside a bare prepared SQLite select on the
// same file.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "kernel/Registry.h"

namespace {

// Set by main before the benchmarks run. BM_BareSelect opens this file directly, while the other
// two reach it through Registry.
std::string g_path;

void BM_SettingsRead(benchmark::State& state)
{
    for (auto _ : state) {
        Registry* key = Registry::Create("Stations\\Bench", ARegistry::READ_WRITE, nullptr);
        benchmark::DoNotOptimize(key->ReadString("Name of Connection", ""));
        Object::Destruct(key);
    }
}

void BM_SettingsWrite(benchmark::State& state)
{
    bool flag = false;
    for (auto _ : state) {
        Registry* key = Registry::Create("Stations\\Bench", ARegistry::READ_WRITE, nullptr);
        // The flag flips as part of the call, so successive iterations write true, false, true and
        // none repeats the value written just before it.
        key->WriteBool("Add Barometer", flag = !flag);
        Object::Destruct(key);
    }
}

// The floor: a select on an open connection with a prepared statement.
void BM_BareSelect(benchmark::State& state)
{
    // Opening and preparing stay ahead of the loop, so their cost is not in the measured time.
    sqlite3* db = nullptr;
    sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
    for (auto _ : state) {
        sqlite3_step(stmt);
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
        // Without the reset, the next step would carry on after the row already returned instead
        // of running the select again.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

BENCHMARK(BM_SettingsRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/qzsettings-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_path = std::string(folder) + "/settings.db";
    Registry::SetDatabasePath(g_path);
    // Stores the value that BM_SettingsRead looks up. It has to happen before the benchmarks, also
    // because the read-only open in BM_BareSelect does not create a file.
    Registry* key = Registry::Create("Stations\\Bench", ARegistry::READ_WRITE, nullptr);
    key->WriteString("Name of Connection", "Bench PTB");
    Object::Destruct(key);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // rmdir removes only an empty folder, so the database files have to go first.
    for (const char* suffix : { "", "-wal", "-shm" })
        unlink((g_path + suffix).c_str());
    rmdir(folder);
    return 0;
}
