// Where the settings file lives, and making its folders.
#include "RegistryStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace registry {

namespace {

// Resolves the path afresh on each call: an explicitly set path wins, then three environment
// variables in turn, and an empty string means no source gave one. Folder creation is a separate
// step that takes the file path and reports failure through its error argument.
constexpr const char* kPathVariable = "QZHOST_SETTINGS";
constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kDataHomeBelowHome = "/.local/share";
constexpr const char* kFileBelowDataHome = "/qzhost/settings.db";
constexpr mode_t kFolderMode = 0700;

std::mutex g_pathLock;
std::string g_explicitPath;

std::string Variable(const char* name)
{
    // A variable that is unset and one set to nothing both give an empty string, so either falls
    // through to the next source.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

void SetDatabasePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_pathLock);
    // An empty path drops the override and brings the environment lookup back.
    g_explicitPath = path;
}

std::string DatabasePath()
{
    {
        std::lock_guard<std::mutex> lock(g_pathLock);
        if (!g_explicitPath.empty()) {
            // The copy is made while the lock is still held.
            return g_explicitPath;
        }
    }
    std::string path = Variable(kPathVariable);
    if (!path.empty()) {
        return path;
    }
    const std::string dataHome = Variable(kDataHomeVariable);
    if (!dataHome.empty()) {
        return dataHome + kFileBelowDataHome;
    }
    const std::string home = Variable(kHomeVariable);
    if (!home.empty()) {
        return home + kDataHomeBelowHome + kFileBelowDataHome;
    }
    return std::string();
}

bool MakeParentFolders(const std::string& file, std::string& error)
{
    const std::size_t last = file.rfind('/');
    if (last == std::string::npos || last == 0) {
        return true;  // relative to the working folder, or directly below /
    }
    // Each prefix ending before a '/' is one folder to make when missing.
    for (std::size_t pos = file.find('/', 1); pos != std::string::npos && pos <= last;
         pos = file.find('/', pos + 1)) {
        // For "/a/b/settings.db" this makes "/a", then "/a/b"; the file name itself is never made.
        const std::string folder = file.substr(0, pos);
        // EEXIST counts as success, so a folder another process makes first does no harm.
        if (mkdir(folder.c_str(), kFolderMode) == 0 || errno == EEXIST) {
            continue;
        }
        error = "cannot create the folder \"" + folder + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace registry
