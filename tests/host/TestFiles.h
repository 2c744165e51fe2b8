// A folder of the test's own and small file helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qzhost::test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qzhost-test-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place. On failure m_path stays
        // empty, and the destructor then removes nothing.
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    // A copy would remove the same folder a second time, perhaps while the other object still uses
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        // With an error code, remove_all reports a failed removal here instead of throwing out of
        // the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line: "a\n" and "a" both give one line, and empty text gives
    // none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Collects what a component reports.
struct LogRecorder {
    std::vector<std::pair<int, std::string>> entries;
    auto Fn()
    {
        // The function holds a pointer to this recorder, so the recorder must outlive it and must
        // not be moved.
        return [this](int level, const std::string& text) { entries.emplace_back(level, text); };
    }
    size_t Count(int level) const
    {
        size_t n = 0;
        for (const auto& e : entries)
            n += e.first == level;
        return n;
    }
};

}  // namespace qzhost::test
