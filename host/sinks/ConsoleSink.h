// A sink that prints one line per sample to a terminal or pipe.
#pragma once

#include "sinks/AppendFile.h"
#include "sinks/Sink.h"
#include "sinks/TextFormat.h"

#include <unistd.h>

namespace qzhost {

class ConsoleSink final : public Sink {
public:
    // fd is not owned; gpsToUtc defaults to the built-in leap-second table.
    explicit ConsoleSink(int fd = STDOUT_FILENO, GpsToUtcFn gpsToUtc = {}, LogFn log = {});

    bool Write(const Sample& sample) override;
    std::uint64_t LostSamples() const override { return m_losses.Count(); }
    int StallFd() const override { return m_fd; }

private:
    int m_fd;
    GpsToUtcFn m_gpsToUtc;
    LossReport m_losses;
    std::string m_line;  // kept with its room
};

}  // namespace qzhost
