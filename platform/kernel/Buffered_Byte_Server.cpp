#include "kernel/Buffered_Byte_Server.h"

#include <algorithm>

namespace {

constexpr unsigned short kNoByte = 0xFFFF;
constexpr char kLineFeed = '\n';

}  // namespace

Buffered_Byte_Server::Buffered_Byte_Server(std::size_t limit, const char* className)
    : Object(className), Client_Server(className), Byte_Server(className), m_nLimit(limit)
{
    AddClassName("Buffered_Byte_Server");
    AddClassName(className);
}

Buffered_Byte_Server::~Buffered_Byte_Server() = default;

void Buffered_Byte_Server::Put(const unsigned char* data, long count)
{
    if (data == nullptr || count <= 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_bufferLock);
        std::size_t n = static_cast<std::size_t>(count);
        if (n > m_nLimit) {
            m_nDropped += n - m_nLimit;
            data += n - m_nLimit;
            n = m_nLimit;
        }
        const std::size_t over = m_buffer.size() + n > m_nLimit ? m_buffer.size() + n - m_nLimit : 0;
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(over));
        m_nDropped += over;
        m_buffer.insert(m_buffer.end(), data, data + n);
    }
    Offer();
}

void Buffered_Byte_Server::Offer()
{
    // A client reads at most a block per exchange; a loop, not recursion,
    // hands it the rest.
    for (;;) {
        std::uint64_t takenBefore = 0;
        {
            std::lock_guard<std::mutex> lock(m_bufferLock);
            if (m_buffer.empty()) {
                return;
            }
            takenBefore = m_nTaken;
        }
        if (!Forward_Send(*this, CL_DATA_AVAILABLE)) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_bufferLock);
        if (m_buffer.empty() || m_nTaken == takenBefore) {
            return;
        }
    }
}

std::size_t Buffered_Byte_Server::Dropped() const
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    return m_nDropped;
}

bool Buffered_Byte_Server::Request(long)
{
    if (MinAvail(0) == 0) {
        return false;
    }
    Forward_Send(*this, CL_DATA_READY);
    return true;
}

unsigned short Buffered_Byte_Server::GetByte()
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    if (m_buffer.empty()) {
        return kNoByte;
    }
    const unsigned char byte = m_buffer.front();
    m_buffer.pop_front();
    ++m_nTaken;
    return byte;
}

unsigned short Buffered_Byte_Server::UnGetByte(unsigned char byte)
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    m_buffer.push_front(byte);
    return byte;
}

long Buffered_Byte_Server::Take(unsigned char* dst, long count)
{
    const std::size_t n = std::min(m_buffer.size(), static_cast<std::size_t>(count));
    const auto end = m_buffer.begin() + static_cast<std::ptrdiff_t>(n);
    std::copy(m_buffer.begin(), end, dst);
    m_buffer.erase(m_buffer.begin(), end);
    m_nTaken += n;
    return static_cast<long>(n);
}

long Buffered_Byte_Server::GetNBytes(unsigned char* dst, long count)
{
    if (dst == nullptr || count <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_bufferLock);
    return Take(dst, count);
}

long Buffered_Byte_Server::GetString(char* dst, long count)
{
    if (dst == nullptr || count <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_bufferLock);
    const auto room = static_cast<std::size_t>(count - 1);
    auto end = m_buffer.begin() + static_cast<std::ptrdiff_t>(std::min(room, m_buffer.size()));
    const auto lineFeed = std::find(m_buffer.begin(), end, static_cast<unsigned char>(kLineFeed));
    if (lineFeed != end) {
        end = lineFeed + 1;
    }
    const long n = Take(reinterpret_cast<unsigned char*>(dst), static_cast<long>(end - m_buffer.begin()));
    dst[n] = '\0';
    return n;
}

long Buffered_Byte_Server::MinAvail(long)
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    return static_cast<long>(m_buffer.size());
}
