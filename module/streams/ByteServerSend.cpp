/*
 * Offers one outgoing message at a time to a byte client. SendData stores a copy and announces it;
 * the client answers with Request, is told the data is ready, and fetches it with GetNBytes.
 * Reading consumes nothing, so the message stays until the next SendData replaces it.
 */
#include "streams/ByteServerSend.h"

#include <cstring>

namespace {
constexpr const char* kClassName = "ByteServerSend";
constexpr unsigned short kNoByte = 0xFFFF;
}  // namespace

ByteServerSend::ByteServerSend(Byte_Client* pReceiver, long nMaxLength)
    : Object(kClassName), Client_Server(kClassName), Byte_Server(kClassName), m_pReceiver(pReceiver),
      m_lock(1, 1, nullptr, nullptr), m_nMaxLength(nMaxLength < 0 ? 0 : nMaxLength)
{
}

ByteServerSend::~ByteServerSend()
{
    delete[] m_pData;
}

void ByteServerSend::SendData(const char* data, long length)
{
    m_lock.Lock(INFINITE);
    long n = length;
    // Anything past the capacity is dropped: with a capacity of 255, a 300-byte message keeps its
    // first 255 bytes.
    if (n > m_nMaxLength)
        n = m_nMaxLength;
    if (n < 0 || !data)
        n = 0;
    delete[] m_pData;
    m_pData = new char[m_nMaxLength + 2];
    if (n > 0)
        std::memcpy(m_pData, data, static_cast<size_t>(n));
    m_nLength = n;
    // The lock stays held while the client reads, so another SendData cannot replace the buffer
    // meanwhile.
    if (m_pReceiver)
        m_pReceiver->Send(*this, CL_DATA_AVAILABLE);
    m_lock.Unlock();
}

bool ByteServerSend::Request(long)
{
    if (m_pReceiver)
        m_pReceiver->Send(*this, CL_DATA_READY);
    return true;
}

unsigned short ByteServerSend::GetByte() { return kNoByte; }

unsigned short ByteServerSend::UnGetByte(unsigned char) { return 0; }

long ByteServerSend::GetNBytes(unsigned char* dst, long count)
{
    long k = count;
    if (k > m_nLength)
        k = m_nLength;
    if (k <= 0 || !dst)
        return 0;
    std::memcpy(dst, m_pData, static_cast<size_t>(k));
    return k;
}

long ByteServerSend::MinAvail(long) { return m_nLength; }
