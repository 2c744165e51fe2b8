// Reading back the lines the CSV and JSON Lines sinks write, for the
// parts that fill themselves from those files at start (the status page's
// history, the collector's last epochs) and for the network's messages,
// which are JSON Lines objects too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sinks/Sample.h"

namespace qzhost {

// One line as the sinks write it; false for a header or anything else.
bool ParseCsvSample(const std::string& line, Sample& sample);
bool ParseJsonSample(const std::string& line, Sample& sample);

// The fields of a CSV line, quoted ones unquoted; false for an open quote.
bool SplitCsvFields(const std::string& line, std::vector<std::string>& fields);
// A flat JSON object of strings, numbers and nulls, values as text and a
// null as an empty one; false when the text is not one.
bool ReadJsonObject(const std::string& text, std::map<std::string, std::string>& members);

}  // namespace qzhost
