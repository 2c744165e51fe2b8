// Inside the windowing library: a window's text in 16 bytes. Most windows
// have short texts or none, so up to 15 characters are kept in place and
// only a longer text is put on the heap.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qzwin::detail {

class WindowText {
public:
    WindowText() = default;
    WindowText(const WindowText& other) { Assign(other.View()); }
    WindowText(WindowText&& other) noexcept { Take(other); }
    WindowText& operator=(const WindowText& other)
    {
        Assign(other.View());
        return *this;
    }
    WindowText& operator=(WindowText&& other) noexcept
    {
        if (this != &other) {
            Free();
            Take(other);
        }
        return *this;
    }
    WindowText& operator=(std::string_view text)
    {
        Assign(text);
        return *this;
    }
    ~WindowText() { Free(); }

    std::size_t size() const { return OnHeap() ? HeapSize() : static_cast<std::size_t>(m_bytes[kTag]); }
    std::string_view View() const { return { OnHeap() ? HeapText() : m_bytes, size() }; }

private:
    static constexpr std::size_t kTag = 15;  // the length in place, or kOnHeap
    static constexpr std::size_t kInPlace = kTag;
    static constexpr char kOnHeap = static_cast<char>(0x80);

    bool OnHeap() const { return m_bytes[kTag] == kOnHeap; }
    char* HeapText() const
    {
        char* text;
        std::memcpy(&text, m_bytes, sizeof text);
        return text;
    }
    std::size_t HeapSize() const
    {
        std::uint32_t size;
        std::memcpy(&size, m_bytes + sizeof(char*), sizeof size);
        return size;
    }

    // The new text is copied before the old is let go: it may be a part of it.
    void Assign(std::string_view text)
    {
        char bytes[sizeof m_bytes] = {};
        if (text.size() <= kInPlace) {
            std::memcpy(bytes, text.data(), text.size());
            bytes[kTag] = static_cast<char>(text.size());
        } else {
            char* heap = new char[text.size()];
            std::memcpy(heap, text.data(), text.size());
            const auto size = static_cast<std::uint32_t>(text.size());
            std::memcpy(bytes, &heap, sizeof heap);
            std::memcpy(bytes + sizeof heap, &size, sizeof size);
            bytes[kTag] = kOnHeap;
        }
        Free();
        std::memcpy(m_bytes, bytes, sizeof m_bytes);
    }
    void Take(WindowText& other)
    {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        std::memset(other.m_bytes, 0, sizeof other.m_bytes);
    }
    void Free()
    {
        if (OnHeap())
            delete[] HeapText();
        std::memset(m_bytes, 0, sizeof m_bytes);
    }

    char m_bytes[16] = {};
};

}  // namespace qzwin::detail
