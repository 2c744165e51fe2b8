/*
 * Walks a RINEX meteorological file line by line and gathers departures from the column rules as
 * text, so one call can report many faults. The header loop collects the marker and the
 * observation types; the data loop goes on from its line index and uses those types, so the two
 * must run in this order. Fields are cut by Columns, which pads short lines, and then judged by
 * Blank, IsFixed or IsInteger.
 */
#include "RinexChecker.h"

#include <cctype>
#include <regex>
#include <set>

#include "ChildProcess.h"

namespace e2erun {

namespace {

constexpr size_t MAX_LINE = 80;
constexpr size_t LABEL_AT = 60;  // column 61, counted from 0

const std::set<std::string> LABELS = { "RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT",
                                       "MARKER NAME",          "MARKER NUMBER",       "# / TYPES OF OBSERV",
                                       "SENSOR MOD/TYPE/ACC",  "SENSOR POS XYZ/H",    "END OF HEADER" };

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Columns first..last (1-based, inclusive) of a line padded with blanks.
std::string Columns(const std::string& line, size_t first, size_t last)
{
    // Padding lets a field past the end of a short line read as blanks instead of throwing:
    // columns 2-4 of "AB" give "B" and two blanks. A line longer than last is not cut by the
    // resize.
    std::string padded = line;
    padded.resize(std::max(padded.size(), last), ' ');
    return padded.substr(first - 1, last - first + 1);
}

bool Blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// Fortran Fw.d: right-aligned, an optional minus, exactly d decimals.
bool IsFixed(const std::string& field, int decimals)
{
    // The whole field must match, so a blank after the number fails, which is what enforces right
    // alignment. The width is not looked at here; the caller cuts the field to it.
    const std::regex number(" *-?[0-9]*\\.[0-9]{" + std::to_string(decimals) + "}");
    return std::regex_match(field, number) && field.find_first_of("0123456789") != std::string::npos;
}

// A blank field fails, which keeps std::stoi from throwing on the count of types.
bool IsInteger(const std::string& field) { return std::regex_match(field, std::regex(" *[0-9]+")); }

}  // namespace

RinexCheck CheckRinexFile(const std::string& folder, const std::string& name, int version)
{
    RinexCheck check;
    auto fault = [&](size_t line, const std::string& what) {
        check.faults.push_back(name + ":" + std::to_string(line + 1) + ": " + what);
    };
    const std::regex v3Name("[A-Z0-9]{4}[0-9]{2}[A-Z]{3}_R_[0-9]{4}[0-9]{3}[0-9]{4}_01D_[0-9]{2}[SMHDU]_MM\\.rnx");
    const std::regex v2Name("[a-z0-9]{4}[0-9]{3}[0-9a-x]\\.[0-9]{2}m");
    if (!std::regex_match(name, version == 3 ? v3Name : v2Name))
        check.faults.push_back(name + ": not a RINEX " + (version == 3 ? "3" : "2") + " met file name");

    const std::string text = qzhosttest::ReadFile(folder + "/" + name);
    std::vector<std::string> lines;
    // Text after the last line feed does not become a line, so it gets no column checks, only the
    // fault below.
    for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    if (text.empty() || text.back() != '\n')
        fault(lines.size(), "the file does not end with a whole line");

    // Shared by both loops: the increment after END OF HEADER leaves it on the first data line.
    size_t i = 0;
    bool ended = false;
    bool hasPosition = false;
    std::vector<std::string> sensorTypes;
    for (; i < lines.size() && !ended; ++i) {
        const std::string& line = lines[i];
        if (line.size() > MAX_LINE)
            fault(i, "longer than 80 columns");
        // Lines are split at the line feed alone, so a carriage return before it shows up here as
        // a fault.
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                fault(i, "a character that is not printable ASCII");
        const std::string label = Trimmed(Columns(line, 61, 80));
        if (!LABELS.count(label)) {
            fault(i, "no known label in columns 61-80: \"" + label + "\"");
            continue;
        }
        // The two sides differ in both wrong cases: a first line with another label, and a later
        // line with this one.
        if ((i == 0) != (label == "RINEX VERSION / TYPE"))
            fault(i, "RINEX VERSION / TYPE must be the first line, and only it");
        if (label == "RINEX VERSION / TYPE") {
            const std::string expected = version == 3 ? "     3.05" : "     2.11";
            if (Columns(line, 1, 9) != expected || !Blank(Columns(line, 10, 20)) || Columns(line, 21, 21) != "M")
                fault(i, "version F9.2, 11X, M in column 21");
        } else if (label == "PGM / RUN BY / DATE") {
            const std::string date = Trimmed(Columns(line, 41, 60));
            const std::regex v3Date("[0-9]{8} [0-9]{6} UTC");
            if (version == 3 && !std::regex_match(date, v3Date))
                fault(i, "a 3.05 date is yyyymmdd hhmmss UTC, not \"" + date + "\"");
        } else if (label == "MARKER NAME") {
            check.marker = Trimmed(Columns(line, 1, 60));
            if (check.marker.empty())
                fault(i, "an empty marker name");
        } else if (label == "# / TYPES OF OBSERV") {
            const std::string count = Columns(line, 1, 6);
            if (!IsInteger(count)) {
                fault(i, "the count is not I6");
                continue;
            }
            // Columns 7-60 hold nine slots of six, so a larger count is read no further on this
            // line. An I6 field is at most 999999, which fits an int.
            for (int k = 0; k < std::stoi(count) && k < 9; ++k) {
                // Slot k starts at column 7 + 6k: for k = 1 the blanks are columns 13-16 and the
                // type is 17-18.
                const size_t at = 7 + 6 * static_cast<size_t>(k);
                if (!Blank(Columns(line, at, at + 3)))
                    fault(i, "4X before each type");
                check.types.push_back(Columns(line, at + 4, at + 5));
            }
            // After two types the rest starts at column 19. After nine it starts at 61, which
            // makes an empty range and passes as blank.
            if (!Blank(Columns(line, 7 + 6 * check.types.size(), 60)))
                fault(i, "more types than the count says");
        } else if (label == "SENSOR MOD/TYPE/ACC") {
            if (!Blank(Columns(line, 41, 46)) || !IsFixed(Columns(line, 47, 53), 1) || !Blank(Columns(line, 54, 57)) ||
                Columns(line, 60, 60) != " ")
                fault(i, "A20,A20,6X,F7.1,4X,A2,1X");
            sensorTypes.push_back(Columns(line, 58, 59));
        } else if (label == "SENSOR POS XYZ/H") {
            hasPosition = true;
            for (size_t at : { 1, 15, 29, 43 })
                if (!IsFixed(Columns(line, at, at + 13), 4))
                    fault(i, "3F14.4 and F14.4 for the position");
            if (Columns(line, 57, 60) != " PR ")
                fault(i, "the position is the barometer's: 1X,A2 PR,1X");
        } else if (label == "END OF HEADER") {
            ended = true;
        }
    }
    if (!ended)
        fault(i, "no END OF HEADER");
    if (sensorTypes != check.types)
        fault(i, "one SENSOR MOD/TYPE/ACC per observation type, in their order");
    const bool pressure = std::find(check.types.begin(), check.types.end(), "PR") != check.types.end();
    if (pressure != hasPosition)
        fault(i, "SENSOR POS XYZ/H is there exactly when PR is");

    // 1X,I4.4,5(1X,I2) or 1X,I2.2,5(1X,I2), then F7.1 per type.
    const std::regex epoch(version == 3 ? " [0-9]{4}( [ 0-9][0-9]){5}" : " [0-9]{2}( [ 0-9][0-9]){5}");
    // A four-digit year gives 1 + 4 + 5 * 3 = 20 columns, a two-digit one 1 + 2 + 5 * 3 = 18.
    const size_t timeWidth = version == 3 ? 20 : 18;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        ++check.records;
        if (line.size() > MAX_LINE)
            fault(i, "longer than 80 columns");
        if (!std::regex_match(line.substr(0, timeWidth), epoch))
            fault(i, "not an epoch: \"" + line.substr(0, timeWidth) + "\"");
        if (line.size() > timeWidth + 7 * check.types.size())
            fault(i, "more values than types");
        for (size_t k = 0; k < check.types.size(); ++k) {
            // In version 3 the first value is columns 21-27 and the second 28-34. A line that ends
            // early yields blank fields, which count as missing values and not as faults.
            const std::string field = Columns(line, timeWidth + 1 + 7 * k, timeWidth + 7 * (k + 1));
            if (!Blank(field) && !IsFixed(field, 1))
                fault(i, "value " + std::to_string(k + 1) + " is not F7.1 or blank: \"" + field + "\"");
        }
    }
    return check;
}

}  // namespace e2erun
