#include "kernel/Object.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Marks a live object; cleared when it ends, so a stale pointer that still
// reaches readable memory reads as not valid.
constexpr unsigned kLiveMagic = 0x0B7EC7A5u;
constexpr unsigned kDeadMagic = 0u;

constexpr const char* kDefaultName = "Object";

// Room for one error text; longer texts are cut.
constexpr std::size_t kMaxErrorText = 512;

bool SameName(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

}  // namespace

Object::Object(const char* className)
    : m_bNameGiven(className != nullptr && !SameName(className, kDefaultName)), m_nMagic(kLiveMagic)
{
    if (m_bNameGiven) {
        m_pName = className;
    }
    AddClassName(kDefaultName);
    AddClassName(className);
}

Object::~Object()
{
    m_nMagic = kDeadMagic;
}

const char* Object::GetName() const
{
    return m_pName;
}

bool Object::IsValid() const
{
    return m_nMagic == kLiveMagic;
}

bool Object::IsInheritedFrom(const char* className) const
{
    if (className == nullptr) {
        return false;
    }
    for (int i = 0; i < m_nNames; ++i) {
        if (SameName(m_names[i], className)) {
            return true;
        }
    }
    return false;
}

void Object::Set_Error_Handler(Error_Handler* handler)
{
    m_pErrorHandler = handler;
}

void Object::Destruct(Object* object)
{
    delete object;
}

void Object::AddClassName(const char* className)
{
    if (className == nullptr) {
        return;
    }
    // Virtual bases are built by the most-derived class; when it left Object
    // unnamed, the latest class of the chain names the object.
    if (!m_bNameGiven) {
        m_pName = className;
    }
    if (IsInheritedFrom(className) || m_nNames >= kMaxNames) {
        return;
    }
    m_names[m_nNames++] = className;
}

void Object::ReportError(int code, const char* format, ...) const
{
    if (m_pErrorHandler == nullptr || format == nullptr) {
        return;
    }
    char text[kMaxErrorText];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        text[0] = '\0';
    }
    m_pErrorHandler->Error(this, code, text);
}
