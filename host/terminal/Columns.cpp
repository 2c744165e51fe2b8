#include "terminal/Columns.h"

#include <cwchar>

namespace qzterm {

namespace {

struct Letter {
    size_t bytes;
    int columns;
};

// One letter at the start of text (which is not empty).
Letter NextLetter(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || length > text.size())
        return { 1, 1 };
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return { 1, 1 };
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are not letters.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) || (length == 4 && code < 0x10000))
        return { 1, 1 };
    // The locale's table knows wide and combining letters; without a UTF-8
    // locale it knows none, and each takes one column.
    const int width = code < 0x80 ? 1 : ::wcwidth(static_cast<wchar_t>(code));
    return { length, width < 0 ? 1 : width };
}

}  // namespace

int TextColumns(std::string_view text)
{
    int columns = 0;
    while (!text.empty()) {
        const Letter letter = NextLetter(text);
        columns += letter.columns;
        text.remove_prefix(letter.bytes);
    }
    return columns;
}

std::string_view LeadingColumns(std::string_view text, int columns)
{
    size_t end = 0;
    while (end < text.size()) {
        const Letter letter = NextLetter(text.substr(end));
        if (letter.columns > columns)
            break;
        columns -= letter.columns;
        end += letter.bytes;
    }
    return text.substr(0, end);
}

std::string_view DropColumns(std::string_view text, int columns)
{
    while (!text.empty() && columns > 0) {
        const Letter letter = NextLetter(text);
        columns -= letter.columns;
        text.remove_prefix(letter.bytes);
    }
    return text;
}

std::string PadColumns(std::string text, int width)
{
    const int used = TextColumns(text);
    if (used < width)
        text.append(static_cast<size_t>(width - used), ' ');
    return text;
}

}  // namespace qzterm
