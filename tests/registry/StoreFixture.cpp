/*
 * Gives each test a settings path in its own folder and clears that path afterwards, and supplies
 * the helpers that search the recorded reports and move whole files as raw bytes.
 */
#include "StoreFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

bool RecordingHandler::Heard(int code) const
{
    for (const Report& r : reports) {
        if (r.code == code) {
            return true;
        }
    }
    return false;
}

void StoreTest::SetUp()
{
    ASSERT_FALSE(folder.empty());
    UseFile("settings.db");
}

void StoreTest::TearDown()
{
    Registry::SetDatabasePath("");
}

void StoreTest::UseFile(const std::string& name)
{
    file = folder + "/" + name;
    Registry::SetDatabasePath(file);
}

std::string ReadFileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
