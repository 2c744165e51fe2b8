/*
 * Turns a subtree of the settings store into text and reads such text back into the store. Export
 * walks the keys inside one READ transaction and builds the text in a local string. Import parses
 * the whole text into a list of entries before it touches the store, then applies them in order
 * inside one WRITE transaction, so a syntax error changes nothing. The Append functions and
 * LineParser are two halves of one format: an escape or type word changed in one must be changed
 * in the other.
 */
#include "kernel/RegistryText.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "RegistryStore.h"

namespace {

using registry::StoredValue;

constexpr char kHex[] = "0123456789ABCDEF";
constexpr const char* kTypeStringWord = "string";
constexpr const char* kTypeIntWord = "int";
constexpr const char* kTypeBoolWord = "bool";
constexpr const char* kTrue = "true";
constexpr const char* kFalse = "false";
constexpr unsigned char kDelete = 0x7F;

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, pass unescaped; as negative
// signed chars they would compare below 0x20.
bool IsControl(unsigned char c)
{
    return c < 0x20 || c == kDelete;
}

void AppendHex(std::string& out, unsigned char c)
{
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Two hex digits at text[pos]; -1 when there are none.
int HexByte(std::string_view text, std::size_t pos)
{
    // Both digits must lie inside text: for "%41" pos is 1 and pos + 1 is 2, below the size 3,
    // while "%4" is refused.
    if (pos + 1 >= text.size()) {
        return -1;
    }
    const int high = HexDigit(text[pos]);
    const int low = HexDigit(text[pos + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// '%' is escaped along with the control bytes so that decoding has one meaning: "a%b" becomes
// "a%25b". A ']' needs no escape, since LineParser::Key looks for the closing one at the end of
// the line.
void AppendKeyElement(std::string& out, std::string_view name)
{
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsControl(c) || ch == '%') {
            out += '%';
            AppendHex(out, c);
        } else {
            out += ch;
        }
    }
}

// The result holds no raw line feed, which ParseText needs because it cuts lines before it looks
// at quotes.
void AppendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (IsControl(c)) {
                out += "\\x";
                AppendHex(out, c);
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// An empty list gives "[]", which LineParser::Key reads back as an empty list, the path of the
// root.
void AppendKeyLine(std::string& out, const std::vector<std::string>& elements)
{
    out += '[';
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out += registry::kSeparator;
        }
        AppendKeyElement(out, elements[i]);
    }
    out += "]\n";
}

void AppendValueLine(std::string& out, const StoredValue& v)
{
    AppendQuoted(out, v.name);
    out += " = ";
    switch (v.type) {
    case registry::kTypeString:
        out += kTypeStringWord;
        out += ':';
        AppendQuoted(out, v.text);
        break;
    case registry::kTypeInt:
        out += kTypeIntWord;
        out += ':';
        out += std::to_string(v.number);
        break;
    // Takes every type number other than string and int; a number other than zero is written as
    // true.
    default:
        out += kTypeBoolWord;
        out += ':';
        out += v.number != 0 ? kTrue : kFalse;
        break;
    }
    out += '\n';
}

// Built by appending into a new string: GCC 12 at -O3 gives a false
// -Wrestrict for the same text made with operator+ or assign.
std::string Message(const char* head, std::string_view what, const char* tail)
{
    std::string text(head);
    text.append(what);
    text.append(tail);
    return text;
}

// One line of an import: a key or a value below the latest key.
struct Entry {
    // Kept after parsing so that a storage failure in ImportSettings can still name the line it
    // came from.
    std::size_t line = 0;
    // Tells which of the two members below was filled; the other stays empty.
    bool isKey = false;
    std::vector<std::string> key;
    StoredValue value;
};

// Parses one line through a view, so the text must outlive the parser. Value moves m_pos along the
// line, while Key takes the line as a whole. Each failure sets a non-empty error, and ParseText
// depends on that.
class LineParser {
public:
    explicit LineParser(std::string_view line) : m_line(line) {}

    bool Key(std::vector<std::string>& elements, std::string& error);
    bool Value(StoredValue& value, std::string& error);

private:
    bool Quoted(std::string& text, std::string& error);
    void SkipBlanks();
    bool AtEnd()
    {
        SkipBlanks();
        return m_pos == m_line.size();
    }

    std::string_view m_line;
    std::size_t m_pos = 0;
};

bool DecodeKeyElement(std::string_view raw, std::string& name, std::string& error)
{
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            error = "a key name cannot hold a NUL byte or a backslash";
            return false;
        }
        if (raw[i] != '%') {
            name += raw[i];
            continue;
        }
        const int byte = HexByte(raw, i + 1);
        if (byte < 0) {
            error = "'%' in a key name must be followed by two hex digits";
            return false;
        }
        // A decoded backslash would put a separator inside one element, so "A%5CB" is refused
        // rather than stored as a name that reads as two keys in a joined path.
        if (byte == 0 || byte == registry::kSeparator) {
            error = "a key name cannot hold a NUL byte or a backslash";
            return false;
        }
        name += static_cast<char>(byte);
        // Skips the two digits; the loop's own step passes the '%'. For "%41" at i = 0, i becomes
        // 2 and then 3.
        i += 2;
    }
    return true;
}

bool LineParser::Key(std::vector<std::string>& elements, std::string& error)
{
    // The caller has seen the '['. The size test keeps size() - 2 below from wrapping, and blanks
    // after the ']' are refused.
    if (m_line.size() < 2 || m_line.back() != ']') {
        error = "a key line must end with ']'";
        return false;
    }
    const std::string_view path = m_line.substr(1, m_line.size() - 2);
    // The path is split before its elements are decoded, so escapes cannot affect where it is cut.
    for (const std::string& raw : registry::SplitKeyPath(path)) {
        std::string name;
        if (!DecodeKeyElement(raw, name, error)) {
            return false;
        }
        elements.push_back(std::move(name));
    }
    return true;
}

void LineParser::SkipBlanks()
{
    while (m_pos < m_line.size() && (m_line[m_pos] == ' ' || m_line[m_pos] == '\t')) {
        ++m_pos;
    }
}

// Appends the decoded text from the opening quote at m_pos and leaves m_pos just behind the
// closing quote, where Value goes on.
bool LineParser::Quoted(std::string& text, std::string& error)
{
    if (m_pos >= m_line.size() || m_line[m_pos] != '"') {
        error = "expected a '\"'";
        return false;
    }
    for (++m_pos; m_pos < m_line.size(); ++m_pos) {
        const char ch = m_line[m_pos];
        if (ch == '"') {
            ++m_pos;
            return true;
        }
        if (ch == '\0') {
            error = "a NUL byte cannot be stored";
            return false;
        }
        if (ch != '\\') {
            text += ch;
            continue;
        }
        // A backslash that ends the line has nothing to escape; leaving the loop here reports the
        // text as not closed.
        if (++m_pos >= m_line.size()) {
            break;
        }
        switch (m_line[m_pos]) {
        case '\\':
            text += '\\';
            break;
        case '"':
            text += '"';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'x': {
            const int byte = HexByte(m_line, m_pos + 1);
            if (byte <= 0) {
                error = byte == 0 ? "\\x00 cannot be stored" : "\\x must be followed by two hex digits";
                return false;
            }
            text += static_cast<char>(byte);
            // m_pos stands on the 'x'; two more put it on the last digit, and the loop's step then
            // passes that.
            m_pos += 2;
            break;
        }
        default:
            error = std::string("unknown escape '\\") + m_line[m_pos] + "'";
            return false;
        }
    }
    error = "the quoted text is not closed";
    return false;
}

bool LineParser::Value(StoredValue& value, std::string& error)
{
    if (!Quoted(value.name, error)) {
        return false;
    }
    SkipBlanks();
    if (m_pos >= m_line.size() || m_line[m_pos] != '=') {
        error = "expected '=' after the value name";
        return false;
    }
    ++m_pos;
    SkipBlanks();
    // The search starts behind the '=', so a colon in the name does no harm, and the first colon
    // found ends the type, so a string may hold more of them.
    const std::size_t colon = m_line.find(':', m_pos);
    if (colon == std::string_view::npos) {
        error = "expected type:value after '='";
        return false;
    }
    const std::string_view type = m_line.substr(m_pos, colon - m_pos);
    m_pos = colon + 1;
    if (type == kTypeStringWord) {
        value.type = registry::kTypeString;
        if (!Quoted(value.text, error)) {
            return false;
        }
    } else {
        // Trailing blanks are dropped but leading ones stay in the word, so "int:5 " is accepted
        // and "int: 5" is not.
        std::size_t end = m_line.size();
        while (end > m_pos && (m_line[end - 1] == ' ' || m_line[end - 1] == '\t')) {
            --end;
        }
        const std::string_view word = m_line.substr(m_pos, end - m_pos);
        m_pos = end;
        if (type == kTypeIntWord) {
            value.type = registry::kTypeInt;
            const char* first = word.data();
            const char* last = word.data() + word.size();
            const auto [ptr, ec] = std::from_chars(first, last, value.number);
            // from_chars stops at the first character that does not fit, so "12x" yields 12 with
            // ptr short of last; that test refuses it. A number beyond 64 bits is caught through
            // ec.
            if (word.empty() || ec != std::errc() || ptr != last) {
                error = Message("\"", word, "\" is not an integer in range");
                return false;
            }
        } else if (type == kTypeBoolWord) {
            value.type = registry::kTypeBool;
            if (word == kTrue || word == kFalse) {
                value.number = word == kTrue ? 1 : 0;
            } else {
                error = "a bool is true or false";
                return false;
            }
        } else {
            error = Message("unknown type \"", type, "\" (string, int or bool)");
            return false;
        }
    }
    // Matters for strings, as in string:"a" b; the other types have already taken the rest of the
    // line.
    if (!AtEnd()) {
        error = "unexpected text after the value";
        return false;
    }
    return true;
}

bool ParseText(std::string_view text, std::vector<Entry>& entries, std::string& error)
{
    bool haveKey = false;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // Without a final line feed this goes one past the size, which ends the loop: "a\nb" has
        // size 3 and start runs 0, 2, 4.
        start = end + 1;
        // Counts blank and comment lines too, so reported numbers match the text as an editor
        // shows it.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // A line holding nothing but blanks is not empty here and fails below, as does a '#' that
        // is indented.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        Entry entry;
        entry.line = number;
        std::string why;
        LineParser parser(line);
        if (line.front() == '[') {
            entry.isKey = true;
            haveKey = parser.Key(entry.key, why);
        } else if (line.front() == '"') {
            // Guarantees that the first entry is a key, so ImportSettings has a key id before it
            // writes a value.
            if (!haveKey) {
                why = "a value comes before any [key] line";
            } else {
                // The result can be ignored because a failure leaves its reason in why, which is
                // tested below.
                parser.Value(entry.value, why);
            }
        } else {
            why = "expected a [key] line or a \"name\" = type:value line";
        }
        if (!why.empty()) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool ExportSettings(const std::string& key, std::string& out, std::string& error)
{
    // Declared before the transaction, so the connection is still held when the transaction's
    // destructor runs on each return path.
    const std::shared_ptr<registry::Database> connection = registry::ThreadDatabase(error);
    if (!connection) {
        return false;
    }
    registry::Database& db = *connection;
    // One snapshot, so a concurrent writer cannot tear the export.
    registry::Transaction snapshot(db, registry::Transaction::READ);
    registry::KeyId top = registry::kNoKey;
    if (!snapshot.IsActive() || !registry::FindKey(db, registry::SplitKeyPath(key), top)) {
        error = "cannot read the settings: " + db.LastError();
        return false;
    }
    // A missing key is not a storage failure: FindKey succeeds and leaves kNoKey, so it gets its
    // own message.
    if (top == registry::kNoKey) {
        error = "no key \"" + key + "\"";
        return false;
    }
    std::string path;
    if (!registry::KeyPath(db, top, path)) {
        error = "cannot read the settings: " + db.LastError();
        return false;
    }
    // Depth-first without recursion: an imported tree may be very deep.
    struct Pending {
        registry::KeyId id;
        std::vector<std::string> elements;
    };
    // Starts with the stored path from the root, not the caller's spelling, so the exported lines
    // carry full paths and an import puts the subtree back in the same place.
    std::vector<Pending> stack{{top, registry::SplitKeyPath(path)}};
    std::string text;
    std::vector<StoredValue> values;
    std::vector<registry::ChildKey> children;
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        if (!registry::ListValues(db, current.id, values) || !registry::ListKeys(db, current.id, children)) {
            error = "cannot read the settings: " + db.LastError();
            return false;
        }
        AppendKeyLine(text, current.elements);
        for (const StoredValue& v : values) {
            AppendValueLine(text, v);
        }
        // Pushed in reverse so that they pop in listed order: for A and B, A ends on top and its
        // whole subtree is written before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            Pending child{it->id, current.elements};
            child.elements.push_back(std::move(it->name));
            stack.push_back(std::move(child));
        }
    }
    // out is set on success alone; a failed export leaves the caller's string as it was.
    out = std::move(text);
    return true;
}

// Merges the text into the store: keys and values it does not name stay, and when a value is given
// twice the later line wins.
bool ImportSettings(const std::string& text, std::string& error)
{
    std::vector<Entry> entries;
    if (!ParseText(text, entries, error)) {
        return false;
    }
    const std::shared_ptr<registry::Database> connection = registry::ThreadDatabase(error);
    if (!connection) {
        return false;
    }
    registry::Database& db = *connection;
    registry::Transaction import(db, registry::Transaction::WRITE);
    if (!import.IsActive()) {
        error = "cannot write the settings: " + db.LastError();
        return false;
    }
    // Carries the id of the latest key line to the value lines that follow it.
    registry::KeyId key = registry::kNoKey;
    for (const Entry& e : entries) {
        const bool ok = e.isKey ? registry::EnsureKey(db, e.key, key) : registry::WriteValue(db, key, e.value);
        if (!ok) {
            error = "line " + std::to_string(e.line) + ": " + db.LastError();
            // Returning without Commit rolls back the entries already applied, so an import takes
            // effect whole or not at all.
            return false;
        }
    }
    if (!import.Commit()) {
        error = "cannot write the settings: " + db.LastError();
        return false;
    }
    return true;
}
