#include "kernel/Buffered_Byte_Server.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr unsigned short kNoByte = 0xFFFF;
constexpr char kLineFeed = '\n';
// Storage kept once the buffer empties: enough for the answers of a poll.
constexpr std::size_t kKeptCapacity = 4096;
// Storage taken when the server is made, enough for an instrument's answer.
// It is taken on the thread that makes the server, so that it lies beside
// the connection's other long-lived blocks: grown on the reading thread it
// would sit among that thread's short-lived chunks and keep their pages
// resident.
constexpr std::size_t kFirstCapacity = 40;

}  // namespace

Buffered_Byte_Server::Buffered_Byte_Server(std::size_t limit, const char* className)
    : Object(className), Client_Server(className), Byte_Server(className), m_nLimit(limit)
{
    AddClassName("Buffered_Byte_Server");
    AddClassName(className);
    m_buffer.reserve(std::min(kFirstCapacity, m_nLimit));
}

Buffered_Byte_Server::~Buffered_Byte_Server() = default;

void Buffered_Byte_Server::Put(const unsigned char* data, long count)
{
    if (data == nullptr || count <= 0) {
        return;
    }
    {
        std::lock_guard lock(m_bufferLock);
        std::size_t n = static_cast<std::size_t>(count);
        if (n > m_nLimit) {
            m_nDropped += n - m_nLimit;
            data += n - m_nLimit;
            n = m_nLimit;
        }
        const std::size_t over = Waiting() + n > m_nLimit ? Waiting() + n - m_nLimit : 0;
        Consume(over);
        m_nDropped += over;
        // Bytes already handed out make room before the storage grows.
        if (m_nHead > 0 && m_buffer.size() + n > m_buffer.capacity()) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_nHead));
            m_nHead = 0;
        }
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
            std::lock_guard lock(m_bufferLock);
            if (Waiting() == 0) {
                return;
            }
            takenBefore = m_nTaken;
        }
        if (!Forward_Send(*this, CL_DATA_AVAILABLE)) {
            return;
        }
        std::lock_guard lock(m_bufferLock);
        if (Waiting() == 0 || m_nTaken == takenBefore) {
            return;
        }
    }
}

std::size_t Buffered_Byte_Server::Dropped() const
{
    std::lock_guard lock(m_bufferLock);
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
    std::lock_guard lock(m_bufferLock);
    if (Waiting() == 0) {
        return kNoByte;
    }
    const unsigned char byte = m_buffer[m_nHead];
    Consume(1);
    ++m_nTaken;
    return byte;
}

unsigned short Buffered_Byte_Server::UnGetByte(unsigned char byte)
{
    std::lock_guard lock(m_bufferLock);
    if (m_nHead > 0) {
        m_buffer[--m_nHead] = byte;
    } else {
        m_buffer.insert(m_buffer.begin(), byte);
    }
    return byte;
}

long Buffered_Byte_Server::Take(unsigned char* dst, long count)
{
    const std::size_t n = std::min(Waiting(), static_cast<std::size_t>(count));
    std::copy_n(m_buffer.data() + m_nHead, n, dst);
    Consume(n);
    m_nTaken += n;
    return static_cast<long>(n);
}

void Buffered_Byte_Server::Consume(std::size_t n)
{
    m_nHead += n;
    if (m_nHead < m_buffer.size()) {
        return;
    }
    m_buffer.clear();
    m_nHead = 0;
    if (m_buffer.capacity() > kKeptCapacity) {
        m_buffer.shrink_to_fit();
    }
}

long Buffered_Byte_Server::GetNBytes(unsigned char* dst, long count)
{
    if (dst == nullptr || count <= 0) {
        return 0;
    }
    std::lock_guard lock(m_bufferLock);
    return Take(dst, count);
}

long Buffered_Byte_Server::GetString(char* dst, long count)
{
    if (dst == nullptr || count <= 0) {
        return 0;
    }
    std::lock_guard lock(m_bufferLock);
    const auto room = static_cast<std::size_t>(count - 1);
    const unsigned char* begin = m_buffer.data() + m_nHead;
    const unsigned char* end = begin + std::min(room, Waiting());
    const unsigned char* lineFeed = std::find(begin, end, static_cast<unsigned char>(kLineFeed));
    if (lineFeed != end) {
        end = lineFeed + 1;
    }
    const long n = Take(reinterpret_cast<unsigned char*>(dst), static_cast<long>(end - begin));
    dst[n] = '\0';
    return n;
}

long Buffered_Byte_Server::MinAvail(long)
{
    std::lock_guard lock(m_bufferLock);
    return static_cast<long>(Waiting());
}
