// What a sink or its queue logged, taken from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "clock/HostLog.h"

namespace qzhost {

class Logged {
public:
    LogFn Fn()
    {
        return [this](int level, const std::string& text) {
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(std::to_string(level) + " " + text);
        };
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace qzhost
