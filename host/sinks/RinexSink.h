// A sink that writes daily RINEX meteorological observation files, one per
// marker and GPS day, appended across restarts.
#pragma once

#include "host/clock/GpsClock.h"
#include "host/sinks/AppendFile.h"
#include "host/sinks/EpochOrder.h"
#include "host/sinks/RinexFormat.h"
#include "host/sinks/Sink.h"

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
    SensorPosition barometerPosition;  // zeros when unknown
    double pressureAccuracy = 0.1;     // hPa; check the sensors' own figures
    double temperatureAccuracy = 0.1;  // degrees Celsius
    double humidityAccuracy = 1.0;     // percent
    UtcSource utcNow;  // for the creation date; empty: the system clock
    LogFn log;         // empty: standard error
};

// A sample goes into the file of its own GPS day (epochs rounded to whole
// GPS seconds). A new or empty file gets the header first; an existing one
// is appended to only when it holds a complete header, and is otherwise
// left untouched and reported. Epochs in a file only increase: one not
// later than the file's last is not written (EpochOrder).
class RinexSink final : public Sink {
public:
    explicit RinexSink(RinexOptions options);

    bool Write(const Sample& sample) override;
    void Flush() override;
    void Close() override;
    std::uint64_t LostSamples() const override { return m_losses.Count(); }

    // The file that the next sample of this day would go to, once known.
    const std::string& CurrentPath() const { return m_path; }

private:
    bool Fail(const std::string& reason);
    void ReadLastEpoch(std::int64_t dayStart);

    RinexOptions m_options;
    AppendFile m_file;
    std::string m_path;
    LossReport m_losses;
    EpochOrder m_epochs;
};

}  // namespace qzhost
