/*
 * Draws laid-out dialogs and message boxes into curses' standard screen and reads the keys typed
 * there. Open has to succeed before anything is drawn or a key is read, because the drawing works
 * on curses' own globals. A redraw runs Clear, the dialogs from the outermost in, the message
 * boxes, the status rows and then Show, since later drawing covers earlier. Strings reach the
 * screen through Put, which cuts them by columns and replaces control characters. The latest
 * dialog or box drawn decides the cursor that Show applies.
 */
#include "terminal/Screen.h"

#include "terminal/Columns.h"

#include <curses.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace qzterm {

namespace {

constexpr int kEscDelayMs = 25;  // Esc alone, not the start of a key's sequence
constexpr int kStatusRows = 2;
constexpr int kNestRows = 1;     // a nested dialog's shift down
constexpr int kNestColumns = 3;  // and to the right

// A rectangle of the screen that text may not leave: [top, bottom) x [left, right).
struct Clip {
    int top, left, bottom, right;
};

// Text from the windows may hold anything a settings value held; control
// characters would move the terminal's cursor or start its commands.
std::string Printable(const std::string& text)
{
    // One byte replaces one byte, and bytes from 0x80 up pass unchanged, so multibyte letters stay
    // whole. Without the unsigned cast they could compare as negative and turn into '?'.
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

void Put(int y, int x, const std::string& text, attr_t attr, const Clip& clip)
{
    // A row outside the clip is dropped whole; within a row, only the columns outside are cut.
    if (y < clip.top || y >= clip.bottom || x >= clip.right)
        return;
    std::string_view rest = text;
    if (x < clip.left) {
        // With clip.left 5 and x 3, two columns are dropped and the rest starts at column 5.
        rest = DropColumns(rest, clip.left - x);
        x = clip.left;
    }
    const std::string shown = Printable(std::string(LeadingColumns(rest, clip.right - x)));
    if (shown.empty())
        return;
    attron(attr);
    // curses takes a count of bytes here, while the clip counts columns, so the size of the cut
    // string is passed.
    mvaddnstr(y, x, shown.c_str(), static_cast<int>(shown.size()));
    attroff(attr);
}

void Frame(int top, int left, int height, int width, attr_t attr)
{
    // Below two cells a side the opposite borders would fall together and the line lengths below
    // would turn negative.
    if (height < 2 || width < 2)
        return;
    attron(attr);
    mvhline(top, left + 1, ACS_HLINE, width - 2);
    mvhline(top + height - 1, left + 1, ACS_HLINE, width - 2);
    mvvline(top + 1, left, ACS_VLINE, height - 2);
    mvvline(top + 1, left + width - 1, ACS_VLINE, height - 2);
    mvaddch(top, left, ACS_ULCORNER);
    mvaddch(top, left + width - 1, ACS_URCORNER);
    mvaddch(top + height - 1, left, ACS_LLCORNER);
    mvaddch(top + height - 1, left + width - 1, ACS_LRCORNER);
    attroff(attr);
}

// The spaces hide whatever an earlier window drew in this rectangle, so a frame drawn next doesn't
// show the old text through it.
void Blank(int top, int left, int height, int width)
{
    for (int row = 0; row < height; ++row)
        mvhline(top + row, left, ' ', width);
}

std::string ButtonFace(const std::string& text, int width)
{
    const std::string wide = "< " + text + " >";
    // "OK" takes 6 columns in the wide form; in a width of 5 it becomes "<OK>", which takes 4. The
    // short form is not measured again, so Put's clip is what bounds it.
    return TextColumns(wide) <= width ? wide : "<" + text + ">";
}

void DrawList(const CellItem& item, int y, int x, bool focused, attr_t base, const Clip& clip)
{
    int rows = item.height;
    int width = item.width;
    // A border needs this much to leave at least one row and two columns, the mark and one
    // character. A smaller list uses all its cells for lines.
    if (item.height >= 3 && item.width >= 4) {
        Frame(y, x, item.height, item.width, focused ? A_BOLD : base);
        ++y;
        ++x;
        rows -= 2;
        width -= 2;
    }
    const int count = static_cast<int>(item.lines.size());
    // No scroll position is kept; it follows from the selection. With 5 rows and item 7 selected,
    // first is 3 and items 3 to 7 show. A selection of -1 starts at 0.
    const int first = item.selected >= rows ? item.selected - rows + 1 : 0;
    for (int i = first; i < count && i < first + rows; ++i) {
        const bool chosen = i == item.selected;
        const attr_t attr = chosen ? (focused ? A_REVERSE : A_BOLD) : base;
        Put(y + i - first, x, PadColumns((chosen ? ">" : " ") + item.lines[static_cast<size_t>(i)], width), attr, clip);
    }
}

}  // namespace

bool Screen::Open(FILE* in, FILE* out, const char* termType, std::string& error)
{
    // Opening again gives the earlier screen back first; otherwise its pointer would be
    // overwritten and never deleted.
    Close();
    if (!termType)
        termType = std::getenv("TERM");
    if (!termType || !*termType) {
        error = "TERM is not set, so the terminal's kind is unknown";
        return false;
    }
    // Letters beyond ASCII are shown as the terminal's character set has
    // them; numbers keep their C form (LC_NUMERIC is left alone).
    std::setlocale(LC_CTYPE, "");
    // newterm takes the caller's streams and returns null for a terminal it can't use, where
    // initscr would end the process. The locale has to be set before it.
    m_screen = newterm(termType, out, in);
    if (!m_screen) {
        error = std::string("the terminal cannot be used (TERM=") + termType + ")";
        return false;
    }
    set_term(m_screen);
    // Ctrl-C comes as a key, so it cancels like Esc and leaves the terminal
    // in order.
    raw();
    // Without this curses would print each typed character over the drawing.
    noecho();
    // Enter then arrives as a carriage return, not translated to a line feed.
    nonl();
    keypad(stdscr, TRUE);
    // With keypad on, curses waits after an Esc byte to see whether a key's sequence follows; this
    // shortens the wait so Esc alone answers quickly.
    set_escdelay(kEscDelayMs);
    curs_set(0);
    return true;
}

void Screen::Close()
{
    if (!m_screen)
        return;
    // endwin acts on curses' current screen, so this one is made current first, and it is deleted
    // only after the terminal is restored.
    set_term(m_screen);
    endwin();
    delscreen(m_screen);
    m_screen = nullptr;
}

int Screen::Rows() const { return m_screen ? LINES : 0; }

// The presenter asks for the width before it checks that the screen is open, so a closed one has
// to answer, with 0.
int Screen::Columns() const { return m_screen ? COLS : 0; }

void Screen::Clear()
{
    // erase blanks curses' copy without forcing a full repaint, so refresh sends only what
    // differs.
    erase();
    m_cursorRow = m_cursorCol = -1;
}

void Screen::DrawDialog(const DialogLayout& layout, HWND focus, int depth)
{
    // On 24 lines a dialog 10 high starts at (24 - 2 - 10) / 2 = 6, and at depth 1 on row 7. The
    // lower bound keeps the top border on screen when the dialog is taller than the room.
    const int top = std::max(0, (LINES - kStatusRows - layout.height) / 2) + depth * kNestRows;
    const int left = std::max(0, (COLS - layout.width) / 2) + depth * kNestColumns;
    // Each dialog drawn forgets the cursor of the one below, so only the last one can show it.
    m_cursorRow = m_cursorCol = -1;
    const Clip screenClip = { 0, 0, LINES, COLS };
    const Clip inside = { top + 1, left + 1, top + layout.height - 1, left + layout.width - 1 };
    Blank(top, left, layout.height, layout.width);
    Frame(top, left, layout.height, layout.width, A_NORMAL);
    // The caption sits on the border row, which the inside clip excludes, hence the whole screen
    // as its clip.
    Put(top, left + 2, " " + layout.caption + " ", A_BOLD, screenClip);
    int x = left + 2;
    for (size_t i = 0; i < layout.tabs.size(); ++i) {
        const std::string tab = " " + layout.tabs[i] + " ";
        Put(top + 1, x, tab, static_cast<int>(i) == layout.activeTab ? A_REVERSE : A_NORMAL, inside);
        // Advances by columns, not bytes, and leaves one cell between tabs.
        x += TextColumns(tab) + 1;
    }
    // Group boxes are frames under the controls they hold.
    for (const CellItem& item : layout.items) {
        if (item.kind != CellKind::GroupBox)
            continue;
        const attr_t base = item.enabled ? A_NORMAL : A_DIM;
        Frame(top + item.row, left + item.col, item.height, item.width, base);
        if (!item.text.empty())
            Put(top + item.row, left + item.col + 2, " " + item.text + " ", base, inside);
    }
    for (const CellItem& item : layout.items) {
        const int y = top + item.row;
        const int x0 = left + item.col;
        const bool focused = item.hwnd == focus;
        const attr_t base = item.enabled ? A_NORMAL : A_DIM;
        const attr_t attr = focused ? A_REVERSE : base;
        switch (item.kind) {
        case CellKind::GroupBox:
            break;
        case CellKind::CheckBox:
            Put(y, x0, (item.checked ? "[x] " : "[ ] ") + item.text, attr, inside);
            break;
        case CellKind::PushButton: {
            const std::string face = ButtonFace(item.text, item.width);
            // In a width of 10, "< OK >" starts 2 cells in. A face wider than the button starts at
            // its left edge.
            Put(y, x0 + std::max(0, (item.width - TextColumns(face)) / 2), face, attr, inside);
            break;
        }
        case CellKind::Edit: {
            // Two columns go to the brackets.
            const int area = std::max(1, item.width - 2);
            // The end of a long text shows, where the cursor is.
            const int columns = TextColumns(item.text);
            const std::string shown(columns > area ? DropColumns(item.text, columns - area) : item.text);
            Put(y, x0, "[" + PadColumns(shown, area) + "]", attr, inside);
            if (focused && !item.readOnly && item.enabled) {
                m_cursorRow = y;
                // In an area of 10, a 4-column text puts the cursor just after it, while a full
                // one keeps it on the last cell, not on the closing bracket.
                m_cursorCol = x0 + 1 + std::min(TextColumns(shown), area - 1);
            }
            break;
        }
        case CellKind::Static:
            Put(y, x0, item.text, base, inside);
            break;
        case CellKind::ListBox:
            DrawList(item, y, x0, focused, base, inside);
            break;
        }
    }
}

void Screen::DrawMessageBox(const BoxLayout& box, int focusedButton)
{
    const int top = std::max(0, (LINES - kStatusRows - box.height) / 2);
    const int left = std::max(0, (COLS - box.width) / 2);
    const Clip screenClip = { 0, 0, LINES, COLS };
    const Clip inside = { top + 1, left + 1, top + box.height - 1, left + box.width - 1 };
    Blank(top, left, box.height, box.width);
    Frame(top, left, box.height, box.width, A_BOLD);
    Put(top, left + 2, " " + box.caption + " ", A_BOLD, screenClip);
    for (size_t i = 0; i < box.lines.size(); ++i)
        Put(top + 2 + static_cast<int>(i), left + 3, box.lines[i], A_NORMAL, inside);
    // Each button adds its text, 4 for the brackets and blanks, and a gap of 2; starting at -2
    // takes off the gap after the last. "OK" and "Cancel" give -2 + 8 + 12 = 18.
    int row = -2;
    for (const BoxButton& button : box.buttons)
        row += TextColumns(button.text) + 4 + 2;
    int x = left + std::max(1, (box.width - row) / 2);
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        const std::string face = "< " + box.buttons[i].text + " >";
        Put(top + box.height - 2, x, face, static_cast<int>(i) == focusedButton ? A_REVERSE : A_NORMAL, inside);
        x += TextColumns(face) + 2;
    }
    // Hides the cursor of an edit in a dialog underneath.
    m_cursorRow = m_cursorCol = -1;
}

void Screen::DrawStatus(const std::string& status, const std::string& keys)
{
    const Clip screenClip = { 0, 0, LINES, COLS };
    // Nothing pads these rows, so a shorter text relies on Clear having blanked the longer one
    // before it.
    Put(LINES - 2, 0, status, A_BOLD, screenClip);
    Put(LINES - 1, 0, keys, A_DIM, screenClip);
}

void Screen::Show()
{
    if (m_cursorRow >= 0) {
        curs_set(1);
        // Drawing moves curses' cursor too, so this has to be the last step before refresh.
        move(m_cursorRow, m_cursorCol);
    } else {
        curs_set(0);
    }
    refresh();
}

int Screen::ReadKey(int timeoutMs)
{
    // Zero would return at once, and a negative time would wait without limit.
    timeout(timeoutMs);
    const int key = getch();
    return key == ERR ? kNoKey : key;
}

std::vector<std::string> Screen::Text() const
{
    std::vector<std::string> rows;
    if (!m_screen)
        return rows;
    int y = 0, x = 0;
    // Reading the rows moves the cursor, so its place is saved here and put back at the end.
    getyx(stdscr, y, x);
    // One more than the row, for the terminating zero.
    std::vector<char> buffer(static_cast<size_t>(COLS) + 1);
    for (int row = 0; row < LINES; ++row) {
        const int length = mvwinnstr(stdscr, row, 0, buffer.data(), COLS);
        std::string text(buffer.data(), static_cast<size_t>(std::max(length, 0)));
        // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(std::move(text));
    }
    wmove(stdscr, y, x);
    return rows;
}

}  // namespace qzterm
