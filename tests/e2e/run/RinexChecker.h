// An independent reading of the RINEX meteorological column rules, written
// for the tests from the format's description and not from the writer:
// labels in columns 61-80, the fields of each header record, the epoch
// lines and the file names of versions 2.11 and 3.05.
#pragma once

#include <string>
#include <vector>

namespace e2erun {

struct RinexCheck {
    std::vector<std::string> faults;  // one line each; empty when the file keeps the rules
    std::string marker;               // MARKER NAME, trailing blanks dropped
    std::vector<std::string> types;   // from # / TYPES OF OBSERV
    int records = 0;
};

// Checks the file at folder/name; version is 2 or 3.
RinexCheck CheckRinexFile(const std::string& folder, const std::string& name, int version);

}  // namespace e2erun
