// A sink that writes daily RINEX meteorological observation files, one per
// marker and GPS day, appended across restarts.
#pragma once

#include "clock/GpsClock.h"
#include "sinks/AppendFile.h"
#include "sinks/EpochOrder.h"
#include "sinks/RinexFormat.h"
#include "sinks/Sink.h"

#include <string>

namespace qzhost {

struct RinexOptions {
    std::string folder;  // must exist, the sink makes none; empty: the working folder
    RinexVersion version = RinexVersion::V3_05;
    std::string program = "qzhost";
    std::string runBy;
    std::string markerName;  // empty: the station of each sample
    std::string monumentReceiver = "00";
    std::string country = "XXX";
    std::string siteId;        // nine characters; set, it names the files instead of the three above
    int intervalSeconds = 0;   // for the 3.05 name's data frequency; 0: unknown
    bool hasBarometer = true;  // without one the files have no PR
    SensorPosition barometerPosition;  // zeros when unknown
    double pressureAccuracy = 0.1;     // hPa; check the sensors' own figures
    double temperatureAccuracy = 0.1;  // degrees Celsius
    double humidityAccuracy = 1.0;     // percent
    UtcSource utcNow;  // for the creation date; empty: the system clock
    LogFn log;         // empty: standard error
    MonotonicMsFn nowMs;  // when the file is checked for rotation; empty: MonotonicMs
};

// A sample goes into the file of its own GPS day (epochs rounded to whole
// GPS seconds). A new or empty file gets the header first; an existing one
// is appended to only when it holds a complete header, and is otherwise
// left untouched and reported. An existing file whose header differs from
// the station's settings now (a position put right during the day, a
// barometer added) is rewritten with the new header, in one rename, so the
// day's one file describes the station as it is. A file is written by one
// sink of the process only: a second sink whose station would name the
// same file loses its samples and says whose file it is. Epochs in a file
// only increase: one not later than the file's last is not written
// (EpochOrder).
class RinexSink final : public Sink {
public:
    explicit RinexSink(RinexOptions options);
    ~RinexSink() override;
    RinexSink(const RinexSink&) = delete;
    RinexSink& operator=(const RinexSink&) = delete;

    bool Write(const Sample& sample) override;
    void Flush() override;
    void Close() override;
    std::uint64_t LostSamples() const override { return m_losses.Count(); }

    // The file that the next sample of this day would go to, once known.
    const std::string& CurrentPath() const { return m_path; }

private:
    bool Fail(const std::string& reason);
    void ReadLastEpoch(std::int64_t dayStart);
    RinexHeaderInfo HeaderInfo(const std::string& marker) const;
    // Rewrites the open file when its header is not header; false with the
    // reason when it cannot.
    bool KeepHeaderCurrent(const std::string& header, std::uint64_t nowMs, std::string& error);
    // Takes the file for this sink; false with its owner's marker.
    bool Claim(const std::string& marker, std::string& owner);

    RinexOptions m_options;
    AppendFile m_file;
    std::string m_path;
    // What m_path and m_problem were worked out for.
    bool m_named = false;
    std::int64_t m_namedDay = 0;
    std::string m_namedMarker;
    std::string m_problem;  // why the header cannot be written; empty when it can
    std::string m_text;     // kept with its room
    LossReport m_losses;
    EpochOrder m_epochs;
};

}  // namespace qzhost
