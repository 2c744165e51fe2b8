// The connections under a settings path: one key each, named as the user
// named it.
#pragma once

#include <string>
#include <vector>

namespace connsheet {

// Sorted without regard to case; empty when the path does not exist.
std::vector<std::string> ListConnections(const std::string& path);
// Names match without regard to case, as the store's keys do.
bool HasConnection(const std::string& path, const std::string& name);
bool DeleteConnection(const std::string& path, const std::string& name);

}  // namespace connsheet
