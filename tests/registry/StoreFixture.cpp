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
    const std::string pattern = (std::filesystem::temp_directory_path() / "registry-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder = name.data();
    UseFile("settings.db");
}

void StoreTest::TearDown()
{
    Registry::SetDatabasePath("");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void StoreTest::UseFile(const std::string& name)
{
    file = folder + "/" + name;
    Registry::SetDatabasePath(file);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
