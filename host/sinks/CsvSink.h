// Samples as comma-separated values, one file appended across restarts.
#pragma once

#include "sinks/TextFileSink.h"

namespace qzhost {

// Columns: utc, gps_week, gps_seconds, station, temperature_c,
// humidity_percent, pressure_hpa; a new or empty file starts with them.
class CsvSink final : public TextFileSink {
public:
    explicit CsvSink(std::string path, TextFileOptions options = {})
        : TextFileSink(std::move(path), CsvHeader(), &AppendCsvLine, LineEpochs{ &AppendCsvField, &CsvLineEpoch }, std::move(options))
    {
    }
};

}  // namespace qzhost
