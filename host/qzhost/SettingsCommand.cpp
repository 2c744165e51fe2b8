/*
 * Carries out the settings subcommands and turns each outcome into an exit code.
 * RunSettingsCommand picks one function for the command; get, set, list and delete work on one
 * open SettingsKey, while export and import pass whole texts to ExportSettings and ImportSettings.
 * A value set cannot use, or a delete without a key below the root, ends with EXIT_USAGE; a
 * refusal by the store or a file ends in Fail with EXIT_FAILURE_RUN. Checks of the input come
 * before the step that changes the store or a file.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "qzhost/Commands.h"
#include "qzhost/SettingsKey.h"
#include "qzhost/SettingsSchema.h"
#include "kernel/RegistryText.h"

namespace qzhost {

namespace {

const char* TypeName(Registry::ValueType type)
{
    switch (type) {
    case Registry::TYPE_INT:
        return "int";
    case Registry::TYPE_BOOL:
        return "bool";
    default:
        return "string";
    }
}

// Reads by the type the value is stored in, not by one the caller expects. A missing value has
// TYPE_NONE and falls to the text branch, where it looks like an empty string, so a caller that
// must tell the two apart tests the type first, as Get does.
std::string ValueText(Registry& key, const std::string& name)
{
    switch (key.GetValueType(name.c_str())) {
    case Registry::TYPE_INT:
        return std::to_string(key.ReadInt(name.c_str(), 0));
    case Registry::TYPE_BOOL:
        return key.ReadBool(name.c_str(), false) ? "true" : "false";
    default:
        return ReadText(key, name.c_str());
    }
}

int Fail(const std::string& what, const std::string& error)
{
    ReportError("settings " + what + ": " + error);
    return EXIT_FAILURE_RUN;
}

// The store may give no key without having reported an error; the message then names the path
// instead of ending after the colon.
std::string Reason(const SettingsKey& key, const std::string& path)
{
    return key.Error().empty() ? "cannot open key \"" + path + "\"" : key.Error();
}

int Get(const SettingsOptions& o)
{
    SettingsKey key(o.key, ARegistry::READ_ONLY);
    if (!key)
        return Fail("get", Reason(key, o.key));
    // Without this test a missing value would print an empty line and count as a success.
    if (key->GetValueType(o.name.c_str()) == Registry::TYPE_NONE)
        return Fail("get", "no value \"" + o.name + "\" in key \"" + o.key + "\"");
    std::printf("%s\n", ValueText(*key, o.name).c_str());
    return EXIT_OK;
}

int Set(const SettingsOptions& o)
{
    // The value is checked before the key is created, so that a bad value
    // leaves no empty key behind.
    int number = 0;
    bool flag = false;
    // Null for a value the host does not read itself; such a value takes the type given, or
    // string, and no range is checked.
    const KnownValue* known = FindKnownValue(o.key, o.name);
    std::string error;
    if (known && !CheckKnownValue(*known, o.key, o.value, o.type, error)) {
        ReportError("settings set: " + error);
        return EXIT_USAGE;
    }
    // A value the host reads is stored in the type it reads it as.
    const ValueKind type = o.type.value_or(known ? known->kind : ValueKind::STRING);
    // The schema's check only says yes or no, so the number is parsed here for the write. For an
    // unknown name given as int this is the one test of the text. Interval with "30" and no type
    // takes INT from the schema and leaves 30 in number.
    if (type == ValueKind::INT && !ParseInt(o.value, number)) {
        ReportError("settings set: \"" + o.value + "\" is not a whole number");
        return EXIT_USAGE;
    }
    if (type == ValueKind::BOOL && !ParseBool(o.value, flag)) {
        ReportError("settings set: \"" + o.value + "\" is not true or false");
        return EXIT_USAGE;
    }
    // READ_WRITE creates a missing key, so every refusal of the text has to come before this line.
    SettingsKey key(o.key, ARegistry::READ_WRITE);
    if (!key)
        return Fail("set", Reason(key, o.key));
    // Stays false for a kind without a case below, which is then reported as a failed write.
    bool ok = false;
    switch (type) {
    case ValueKind::INT:
        ok = key->WriteInt(o.name.c_str(), number);
        break;
    case ValueKind::BOOL:
        ok = key->WriteBool(o.name.c_str(), flag);
        break;
    case ValueKind::STRING:
        ok = key->WriteString(o.name.c_str(), o.value.c_str());
        break;
    }
    return ok ? EXIT_OK : Fail("set", "cannot write \"" + o.name + "\" in key \"" + o.key + "\"");
}

int List(const SettingsOptions& o)
{
    SettingsKey key(o.key, ARegistry::READ_ONLY);
    if (!key)
        return Fail("list", Reason(key, o.key));
    // Subkeys come first and end in a backslash, which tells them from the values listed after
    // them.
    for (const std::string& sub : key->EnumKeys())
        std::printf("%s\\\n", sub.c_str());
    for (const std::string& name : key->EnumValues())
        std::printf("%s (%s) = %s\n", name.c_str(), TypeName(key->GetValueType(name.c_str())),
                    ValueText(*key, name).c_str());
    return EXIT_OK;
}

// With a name it deletes that one value, without one the key itself, which has to be done through
// its parent.
int Delete(const SettingsOptions& o)
{
    if (!o.name.empty()) {
        SettingsKey key(o.key, ARegistry::READ_ONLY);
        if (!key)
            return Fail("delete", Reason(key, o.key));
        if (!key->DeleteValue(o.name.c_str()))
            return Fail("delete", "no value \"" + o.name + "\" in key \"" + o.key + "\"");
        return EXIT_OK;
    }
    // "Stations\North\Probe" splits into the parent "Stations\North" and the child "Probe".
    // "Stations" has no backslash, so its parent is the empty path, the root.
    const size_t split = o.key.rfind('\\');
    const std::string parent = split == std::string::npos ? std::string() : o.key.substr(0, split);
    const std::string child = split == std::string::npos ? o.key : o.key.substr(split + 1);
    // An empty key and one that ends in a backslash both leave no child; they are refused before
    // the store is opened.
    if (child.empty()) {
        ReportError("settings delete: name a key below the root");
        return EXIT_USAGE;
    }
    SettingsKey key(parent, ARegistry::READ_ONLY);
    if (!key || !key->DeleteKey(child.c_str()))
        return Fail("delete", "no key \"" + o.key + "\"");
    return EXIT_OK;
}

int Export(const SettingsOptions& o)
{
    std::string text, error;
    // The text is complete before the output is opened, so a failed export leaves an existing file
    // as it was.
    if (!ExportSettings(o.key, text, error))
        return Fail("export", error);
    if (o.file.empty() || o.file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushed here because a write error in the buffered rest would otherwise come up only
        // after the exit code was chosen.
        return std::fflush(stdout) == 0 ? EXIT_OK : Fail("export", std::strerror(errno));
    }
    std::ofstream out(o.file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing writes out what is still buffered, so the one test after it covers a failed open,
    // write and close alike.
    out.close();
    if (!out)
        return Fail("export", "cannot write \"" + o.file + "\"");
    return EXIT_OK;
}

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";
// Export writes each key's whole path, so a key thousands deep would make
// an export of hundreds of megabytes; no settings are that deep.
constexpr size_t MAX_KEY_DEPTH = 64;

// The deepest "[path]" line's number of elements, and its line number.
size_t DeepestKey(const std::string& text, size_t& lineNumber)
{
    size_t deepest = 0, line = 0;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        // Counted before lines are skipped, so that the number is the line's place in the whole
        // file.
        ++line;
        if (l.empty() || l[0] != '[')
            continue;
        // A path has one element more than it has backslashes: "[Stations\North\Probe]" has two
        // and counts as 3.
        const size_t depth = static_cast<size_t>(std::count(l.begin(), l.end(), '\\')) + 1;
        // Only a deeper line replaces the last, so the first of several equally deep lines is
        // named. Without a key line the result is 0 and lineNumber keeps the caller's value.
        if (depth > deepest) {
            deepest = depth;
            lineNumber = line;
        }
    }
    return deepest;
}

int Import(const SettingsOptions& o)
{
    std::ostringstream text;
    if (o.file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(o.file, std::ios::binary);
        if (!in)
            return Fail("import", "cannot read \"" + o.file + "\": " + std::strerror(errno));
        text << in.rdbuf();
    }
    // Inserting an empty buffer sets the stream's fail bit, but str() still gives the empty text,
    // so empty input goes on to ImportSettings like other input.
    std::string content = text.str();
    // Editors on some systems start a UTF-8 file with a byte-order mark.
    if (content.rfind(UTF8_BOM, 0) == 0)
        content.erase(0, std::strlen(UTF8_BOM));
    size_t line = 0;
    // Comes before ImportSettings, which is what makes "nothing was imported" true. A key of 64
    // levels passes, one of 65 is refused.
    if (DeepestKey(content, line) > MAX_KEY_DEPTH)
        return Fail("import", "line " + std::to_string(line) + ": a key more than " + std::to_string(MAX_KEY_DEPTH) +
                                  " levels deep; nothing was imported");
    std::string error;
    if (!ImportSettings(content, error))
        return Fail("import", error);
    return EXIT_OK;
}

}  // namespace

int RunSettingsCommand(const CommandLine& line)
{
    const SettingsOptions& o = line.settings;
    switch (line.command) {
    case Command::SETTINGS_GET:
        return Get(o);
    case Command::SETTINGS_SET:
        return Set(o);
    case Command::SETTINGS_LIST:
        return List(o);
    case Command::SETTINGS_DELETE:
        return Delete(o);
    case Command::SETTINGS_EXPORT:
        return Export(o);
    case Command::SETTINGS_IMPORT:
        return Import(o);
    default:
        return EXIT_USAGE;
    }
}

}  // namespace qzhost
