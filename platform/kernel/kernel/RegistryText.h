// Settings as text, for backups, diffs and hand edits, in the settings file
// that Registry uses. The text is lines separated by '\n' (a '\r' before it
// is ignored):
//
//   [Station\Barometer Connections\PTB]
//   "Device" = string:"/dev/ttyUSB0"
//   "Baud Rate" = int:9600
//   "Add Barometer" = bool:true
//
// A "[path]" line starts a key: its elements joined by '\', each element
// with '%', bytes below 0x20 and 0x7F written as %XX (two hex digits); "[]"
// is the root. Value lines below it give a quoted name, " = ", a type and a
// value; names and strings are quoted with the escapes \\ \" \n \r \t and
// \xHH (two hex digits, not 00). Bytes from 0x80 up stand as they are, so
// UTF-8 stays readable. Blank lines and lines starting with '#' are skipped.
#pragma once

#include <string>

// Writes the key and every key and value below it, keys in pre-order and
// names sorted without regard to case. False when the key does not exist or
// the file cannot be read; error says why.
bool ExportSettings(const std::string& key, std::string& out, std::string& error);

// Creates the keys and writes the values of the text, replacing values of
// the same names, all in one transaction: a text with any malformed line
// imports nothing, and error names the line.
bool ImportSettings(const std::string& text, std::string& error);
