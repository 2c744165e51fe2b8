/*
 * Keeps no state: each call opens the key at the path, does its work and releases the key.
 */
#include "ConnectionStore.h"

#include <strings.h>

#include <algorithm>

#include "kernel/Registry.h"

namespace connsheet {

std::vector<std::string> ListConnections(const std::string& path)
{
    std::vector<std::string> names;
    if (Registry* key = Registry::Create(path.c_str(), ARegistry::READ_ONLY, nullptr)) {
        names = key->EnumKeys();
        Object::Destruct(key);
    }
    // The sorted order is also the order in which the list page shows the names.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

// Compares against the full list, so a path that cannot be opened counts as having no such
// connection.
bool HasConnection(const std::string& path, const std::string& name)
{
    const std::vector<std::string> names = ListConnections(path);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return ::strcasecmp(n.c_str(), name.c_str()) == 0; });
}

// Opens the parent key, because a key is deleted by name from the one above it.
bool DeleteConnection(const std::string& path, const std::string& name)
{
    Registry* key = Registry::Create(path.c_str(), ARegistry::READ_WRITE, nullptr);
    if (!key)
        return false;
    const bool deleted = key->DeleteKey(name.c_str());
    Object::Destruct(key);
    return deleted;
}

}  // namespace connsheet
