// How many terminal columns UTF-8 text takes, and how to cut it by columns
// without splitting a letter. Bytes that are not UTF-8 take one column each,
// as the terminal shows a stand-in for each.
#pragma once

#include <string>
#include <string_view>

namespace qzterm {

int TextColumns(std::string_view text);

// The longest start of text that takes at most columns.
std::string_view LeadingColumns(std::string_view text, int columns);

// text without its first columns; a wide letter cut in half goes whole.
std::string_view DropColumns(std::string_view text, int columns);

// text with spaces added up to width columns.
std::string PadColumns(std::string text, int width);

}  // namespace qzterm
