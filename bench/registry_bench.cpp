// One settings operation as the driver does it (open the key, read or write
// one value, end the object) beside bare SQLite on the same file: a prepared
// select on an open connection, and open-prepare-select-close.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/Registry.h"

namespace {

constexpr const char* kKey = "Station\\HMP 243";
constexpr const char* kName = "Name of Connection";
// ?1 takes the last part of kKey and ?2 takes kName (see SelectOnce), so the bare select looks for
// the value that the Registry benchmarks use.
constexpr const char* kSelect =
    "SELECT v.value FROM vals v JOIN keys k ON v.key = k.id"
    " WHERE k.parent = 2 AND k.name = ?1 AND v.name = ?2";

// A settings file of its own, removed at exit.
class BenchStore {
public:
    // Makes the folder, points Registry at a file in it and stores one value for the reads to
    // find. If mkdtemp fails, both paths stay empty and Registry keeps the path it had.
    BenchStore()
    {
        const std::string pattern = (std::filesystem::temp_directory_path() / "registry-bench-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable,
        // zero-terminated copy of the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            m_folder = name.data();
            m_file = m_folder + "/settings.db";
            Registry::SetDatabasePath(m_file);
            Registry* r = Registry::Create(kKey, ARegistry::READ_WRITE, nullptr);
            if (r != nullptr) {
                r->WriteString(kName, "COM1");
                Object::Destruct(r);
            }
        }
    }
    ~BenchStore()
    {
        Registry::SetDatabasePath("");
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // A copy would remove the same folder a second time.
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;

    const std::string& File() const { return m_file; }

private:
    std::string m_folder;
    std::string m_file;
};

BenchStore& Store()
{
    // Built on the first call, so it works whichever benchmark runs first or is filtered out, and
    // destroyed at exit.
    static BenchStore store;
    return store;
}

void OpenReadClose(benchmark::State& state)
{
    // Called ahead of the loop so that creating and seeding the file is not timed.
    Store();
    for (auto _ : state) {
        Registry* r = Registry::Create(kKey, ARegistry::READ_WRITE, nullptr);
        benchmark::DoNotOptimize(r->ReadString(kName, ""));
        Object::Destruct(r);
    }
}
BENCHMARK(OpenReadClose)->Unit(benchmark::kMicrosecond);

void OpenWriteClose(benchmark::State& state)
{
    Store();
    for (auto _ : state) {
        Registry* r = Registry::Create(kKey, ARegistry::READ_WRITE, nullptr);
        // Stores the same text as the constructor did, so this measures rewriting an unchanged
        // value.
        benchmark::DoNotOptimize(r->WriteString(kName, "COM1"));
        Object::Destruct(r);
    }
}
BENCHMARK(OpenWriteClose)->Unit(benchmark::kMicrosecond);

void ReadOnOpenKey(benchmark::State& state)
{
    Store();
    // The key is opened once, outside the timing. The gap to OpenReadClose is therefore the cost
    // of Create and Destruct.
    Registry* r = Registry::Create(kKey, ARegistry::READ_WRITE, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(r->ReadString(kName, ""));
    }
    Object::Destruct(r);
}
BENCHMARK(ReadOnOpenKey)->Unit(benchmark::kMicrosecond);

bool SelectOnce(sqlite3_stmt* stmt)
{
    // SQLITE_STATIC makes SQLite use the text without copying it; that holds here because both
    // strings live as long as the program.
    sqlite3_bind_text(stmt, 1, "HMP 243", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, kName, -1, SQLITE_STATIC);
    const bool row = sqlite3_step(stmt) == SQLITE_ROW;
    // Makes the statement ready for the next call. The step's result is taken first, and the value
    // column itself is not read.
    sqlite3_reset(stmt);
    return row;
}

// The baseline: the same lookup on a connection kept open.
void BarePreparedSelect(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // Store() has to run before the open, since SQLITE_OPEN_READWRITE alone does not create a
    // missing file.
    sqlite3_open_v2(Store().File().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SelectOnce(stmt));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BarePreparedSelect)->Unit(benchmark::kMicrosecond);

// The floor for any open-per-operation design.
void BareOpenSelectClose(benchmark::State& state)
{
    const std::string& file = Store().File();
    for (auto _ : state) {
        // Each pass gets a new connection, so it also pays for SQLite reading the schema again
        // when it prepares the statement.
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
        benchmark::DoNotOptimize(SelectOnce(stmt));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}
BENCHMARK(BareOpenSelectClose)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
