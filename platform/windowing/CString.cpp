/*
 * Keeps its text in the std::string m_str and treats a null C pointer as empty text throughout.
 * Assignment and the += operators change the object in place, while the free operator+ overloads
 * copy the left operand and append through +=. Format measures its output first and then writes
 * it.
 */
#include "windowing/CString.h"

#include <cstdarg>
#include <cstdio>
#include <strings.h>

CString::CString(const char* text) : m_str(text ? text : "") {}

CString::CString(const char* text, int length)
{
    if (text && length > 0)
        m_str.assign(text, static_cast<size_t>(length));
}

CString& CString::operator=(const char* text)
{
    m_str = text ? text : "";
    return *this;
}

CString& CString::operator+=(const CString& other)
{
    m_str += other.m_str;
    return *this;
}

CString& CString::operator+=(const char* text)
{
    if (text)
        m_str += text;
    return *this;
}

CString& CString::operator+=(char c)
{
    m_str += c;
    return *this;
}

void CString::Format(const char* format, ...)
{
    if (!format) {
        m_str.clear();
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf pass uses up args, so the second needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        m_str.clear();
        return;
    }
    // The extra byte holds the terminator: "%d" with 42 measures 2, is written through 3 bytes and
    // cut back to 2.
    std::string result(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, again);
    va_end(again);
    result.resize(static_cast<size_t>(length));
    // The old text stays untouched until here, so an argument may point into this very string.
    m_str = std::move(result);
}

int CString::Compare(const char* other) const { return m_str.compare(other ? other : ""); }

int CString::CompareNoCase(const char* other) const { return strcasecmp(m_str.c_str(), other ? other : ""); }

CString operator+(const CString& a, const CString& b)
{
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, const char* b)
{
    CString result(a);
    result += b;
    return result;
}

CString operator+(const char* a, const CString& b)
{
    CString result(a);
    result += b;
    return result;
}
