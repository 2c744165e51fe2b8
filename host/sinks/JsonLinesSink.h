// Samples as JSON Lines, one object per line, appended across restarts.
#pragma once

#include "sinks/TextFileSink.h"

namespace qzhost {

class JsonLinesSink final : public TextFileSink {
public:
    explicit JsonLinesSink(std::string path, TextFileOptions options = {})
        : TextFileSink(std::move(path), std::string(), &AppendJsonLine, LineEpochs{ &AppendJsonString, &JsonLineEpoch }, std::move(options))
    {
    }
};

}  // namespace qzhost
