/*
 * Gives a fuzz target its own settings database. The first call makes the folder, points Registry
 * at the file and registers the cleanup for exit; every call deletes the database and its side
 * files, so no input sees what an earlier one stored.
 */
#include "FuzzSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "FuzzCheck.h"
#include "kernel/Registry.h"

namespace fuzzsettings {
namespace {

using fuzz::Check;

constexpr const char* kSuffixes[] = { "", "-wal", "-shm", "-journal" };

std::string* g_folder = nullptr;

std::string File() { return *g_folder + "/settings.db"; }

void RemoveFiles()
{
    for (const char* suffix : kSuffixes)
        unlink((File() + suffix).c_str());
}

void RemoveFolder()
{
    RemoveFiles();
    rmdir(g_folder->c_str());
}

}  // namespace

void FreshFile()
{
    if (!g_folder) {
        struct stat shm;
        const bool inMemory = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
        std::string pattern = std::string(inMemory ? "/dev/shm" : "/tmp") + "/qzfuzz-settings-XXXXXX";
        Check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
        // Never deleted, because RemoveFolder still reads it at exit.
        g_folder = new std::string(pattern);
        Registry::SetDatabasePath(File());
        std::atexit(RemoveFolder);
    }
    RemoveFiles();
}

}  // namespace fuzzsettings
