// A sink that appends one text line per sample to a file, with an optional
// header line that only a new or empty file gets.
#pragma once

#include "sinks/AppendFile.h"
#include "sinks/EpochOrder.h"
#include "sinks/Sink.h"
#include "sinks/TextFormat.h"

#include <string>

namespace qzhost {

struct TextFileOptions {
    GpsToUtcFn gpsToUtc;  // empty: the built-in leap-second table
    LogFn log;            // empty: standard error
    MonotonicMsFn nowMs = nullptr;  // when the file is checked for rotation; empty: MonotonicMs
};

class TextFileSink : public Sink {
public:
    // Appends the sample's line.
    using Formatter = void (*)(std::string& out, const Sample&, const GpsToUtcFn&);
    // How a format's lines name their station and time, so that the file
    // gets no epoch of a station twice (EpochOrder).
    struct LineEpochs {
        void (*stationField)(std::string& out, const std::string& station);  // appends it
        bool (*lineEpoch)(std::string_view line, std::string& stationField, std::int64_t& gpsMs);
    };

    bool Write(const Sample& sample) override;
    void Flush() override;
    void Close() override;
    std::uint64_t LostSamples() const override { return m_losses.Count(); }
    int StallFd() const override { return m_file.Fd(); }

protected:
    TextFileSink(std::string path, std::string header, Formatter format, LineEpochs epochs, TextFileOptions options);

private:
    void ReadEpochs();
    std::string m_path;
    std::string m_header;
    Formatter m_format;
    GpsToUtcFn m_gpsToUtc;
    MonotonicMsFn m_nowMs;
    AppendFile m_file;
    LossReport m_losses;
    LineEpochs m_lineEpochs;
    EpochOrder m_epochs;
    // Kept from one sample to the next, with their room.
    std::string m_station;
    std::string m_text;
};

}  // namespace qzhost
