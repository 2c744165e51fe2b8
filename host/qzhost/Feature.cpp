/*
 * Loads a feature's shared object from a path fixed by the running executable and hands back its
 * table once the ABI number matches. BesideProgram builds the path, and OpenFeature turns each
 * failed step into null plus a reason in error.
 */
#include "qzhost/Feature.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qzhost {

std::string BesideProgram(const std::string& file)
{
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // The bare name marks the failure for OpenFeature, since a built path holds a slash.
    if (length <= 0)
        return file;
    const std::string program(exe, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    // /usr/bin/qzhost gives /usr/bin, and so /usr/bin/../lib/ plus the file name.
    const std::string folder = slash == std::string::npos ? "." : program.substr(0, slash);
    return folder + "/../lib/" + file;
}

const void* OpenFeature(const char* file, int abi, std::string& error)
{
    const std::string path = BesideProgram(file);
    // A bare name would be searched for along the library path.
    if (path.find('/') == std::string::npos) {
        error = std::string("cannot load \"") + file + "\": the program's own folder is unknown (/proc/self/exe)";
        return nullptr;
    }
    // Local: the feature's symbols stay its own; never closed (see the header).
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = "cannot load \"" + path + "\": " + (why ? why : "unknown reason") +
                " (is qzhost installed in full?)";
        return nullptr;
    }
    const auto entry = reinterpret_cast<FeatureEntryFn>(dlsym(library, FEATURE_ENTRY));
    const void* table = entry ? entry() : nullptr;
    // The first int is read before the table's real type is relied on, so the ABI number must stay
    // the first member.
    if (!table || *static_cast<const int*>(table) != abi) {
        error = "\"" + path + "\" is not a part of this qzhost (" + (entry ? "another version" : "no entry") + ")";
        return nullptr;
    }
    return table;
}

}  // namespace qzhost
