// CString: the class library's string, a value type holding its own copy of
// a zero-terminated text.
#pragma once

#include <string>

#include "windowing/Export.h"
#include "windowing/Types.h"

// Keeps the text in a single std::string and converts implicitly both ways, from const char* on
// the way in and to const char* on the way out. Lengths, reads and comparisons between two objects
// go straight to that string, while comparison with a plain pointer goes through Compare.
class QZWIN_API CString {
public:
    CString() = default;
    CString(const char* text);  // null counts as empty
    CString(const char* text, int length);
    CString(const std::string& text) : m_str(text) {}
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text);

    // Counts zeros held inside the text too: "ab", a zero and "cd" give 5, though a reader of
    // GetString stops after 2.
    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    const char* GetString() const { return m_str.c_str(); }
    // The pointer reaches into m_str, so it goes stale once the string is changed or destroyed.
    operator const char*() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }

    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char c);

    // printf-style; the result replaces the contents. Any length.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    // Matches a plain pointer exactly; otherwise the implicit conversions in both directions would
    // make the comparison ambiguous.
    friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

private:
    std::string m_str;
};
