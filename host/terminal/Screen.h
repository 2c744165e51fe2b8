// The terminal in curses' hands for as long as this object lives: what the
// presenter draws, and the keys it reads.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "terminal/Layout.h"

struct screen;

namespace qzterm {

// ReadKey's answer when no key came in time.
constexpr int kNoKey = -1;

class Screen {
public:
    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen() { Close(); }

    // Takes the terminal on these streams; termType null means $TERM.
    // False with the reason.
    bool Open(FILE* in, FILE* out, const char* termType, std::string& error);
    // Gives the terminal back as it was.
    void Close();
    bool IsOpen() const { return m_screen != nullptr; }

    int Rows() const;
    int Columns() const;

    void Clear();
    // focus may be null. The frame is centred, and a dialog opened from
    // another (depth 1 and up) sits a little lower and to the right, so the
    // one below shows.
    void DrawDialog(const DialogLayout& layout, HWND focus, int depth);
    void DrawMessageBox(const BoxLayout& box, int focusedButton);
    // The two rows at the bottom: the latest news and the keys.
    void DrawStatus(const std::string& status, const std::string& keys);
    // Sends what was drawn to the terminal.
    void Show();

    // Waits up to timeoutMs for a key: a character or a curses KEY_ code.
    int ReadKey(int timeoutMs);

    // What the screen shows now, a string a row with trailing blanks cut.
    std::vector<std::string> Text() const;

private:
    screen* m_screen = nullptr;
    // The edit that has the cursor, from the latest dialog drawn.
    int m_cursorRow = -1, m_cursorCol = -1;
};

}  // namespace qzterm
