// The settings store's text import on a file of its own: any text imports
// wholly or not at all, and what it stored exports to a text that imports
// to the same store again.
#include <string>

#include "FuzzCheck.h"
#include "FuzzSettings.h"
#include "kernel/RegistryText.h"

using fuzz::Check;

namespace {

std::string ExportAll()
{
    std::string text, error;
    Check(ExportSettings("", text, error), "the whole store does not export");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsettings::FreshFile();
    const std::string empty = ExportAll();
    std::string error;
    if (!ImportSettings(text, error)) {
        Check(!error.empty(), "a refused import gives no reason");
        Check(ExportAll() == empty, "a refused import left something in the store");
        return 0;
    }
    const std::string stored = ExportAll();
    Check(ImportSettings(text, error), "the same text imports once but not twice");
    Check(ExportAll() == stored, "importing the same text again changed the store");

    fuzzsettings::FreshFile();
    Check(ImportSettings(stored, error), "an export does not import");
    Check(ExportAll() == stored, "an export imports to another store");
    return 0;
}
