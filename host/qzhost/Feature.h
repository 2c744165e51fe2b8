// The optional parts of qzhost: the station network, the status page. Each
// is a shared object of its own in the module's folder, opened only when a
// command or setting asks for what it does, so that a run without them
// maps none of the libraries they pull in (TLS, HTTP, compression).
#pragma once

#include <string>

namespace qzhost {

// Every feature's shared object offers this function; it returns the
// feature's table, whose first member is the table's ABI number.
constexpr const char* FEATURE_ENTRY = "QzHostFeature";
using FeatureEntryFn = const void* (*)();
extern "C" const void* QzHostFeature();  // defined by each feature

// <folder of the running program>/../lib/<file>: fixed by where the program
// lies, never by the working folder or the environment.
std::string BesideProgram(const std::string& file);

// The table of the feature in file, or null with the reason. A feature once
// opened stays for the life of the process: what it made may still be in use
// while the host ends.
const void* OpenFeature(const char* file, int abi, std::string& error);

template <class Table>
const Table* OpenFeature(std::string& error)
{
    return static_cast<const Table*>(OpenFeature(Table::FILE, Table::ABI, error));
}

}  // namespace qzhost
