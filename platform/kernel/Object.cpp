#include "kernel/Object.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Marks a live object; cleared when it ends, so a stale pointer that still
// reaches readable memory reads as not valid.
constexpr unsigned kLiveMagic = 0x0B7EC7A5u;
constexpr unsigned kDeadMagic = 0u;

constexpr const char* kDefaultName = "Object";

// Room for one error text; longer texts are cut.
constexpr std::size_t kMaxErrorText = 512;

// At most this many names of one chain are kept.
constexpr int kMaxNames = 8;

bool SameName(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

}  // namespace

// One name added to a chain; the nodes live as long as the process.
struct Object::ClassChain {
    const ClassChain* parent;
    std::string name;  // copied: the table outlives the objects that named it
    int depth;
};

Object::Object(const char* className)
    : m_nMagic(kLiveMagic), m_bNameGiven(className != nullptr && !SameName(className, kDefaultName))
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
    for (const ClassChain* c = m_pChain; c != nullptr; c = c->parent) {
        if (SameName(c->name.c_str(), className)) {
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
    const int depth = m_pChain != nullptr ? m_pChain->depth : 0;
    if (IsInheritedFrom(className) || depth >= kMaxNames) {
        return;
    }
    struct ChainTable {
        std::mutex lock;
        std::vector<std::unique_ptr<ClassChain>> nodes;
    };
    // Never destroyed: objects may end during the process's own exit.
    static ChainTable* const table = new ChainTable;
    std::lock_guard<std::mutex> guard(table->lock);
    for (const std::unique_ptr<ClassChain>& node : table->nodes) {
        if (node->parent == m_pChain && node->name == className) {
            m_pChain = node.get();
            return;
        }
    }
    table->nodes.push_back(std::make_unique<ClassChain>(ClassChain{m_pChain, className, depth + 1}));
    m_pChain = table->nodes.back().get();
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
