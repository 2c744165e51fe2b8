// The byte server that connections feed: bytes put in on any thread are kept
// in order and offered to the client; GetNBytes hands them out and consumes
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/Byte_Stream.h"
#include "posix/FutexMutex.h"

class Buffered_Byte_Server : public Byte_Server {
public:
    // Bytes beyond the limit, while the client does not read, drop the
    // oldest ones.
    explicit Buffered_Byte_Server(std::size_t limit = 65536, const char* className = "Buffered_Byte_Server");
    ~Buffered_Byte_Server() override;

    // Keeps the bytes and tells the client CL_DATA_AVAILABLE.
    void Put(const unsigned char* data, long count);
    // Bytes dropped so far because the buffer was full.
    std::size_t Dropped() const;

    // Answers CL_DATA_READY when bytes wait; false when none do.
    bool Request(long count) override;
    unsigned short GetByte() override;
    // Puts the byte back in front; gives the byte.
    unsigned short UnGetByte(unsigned char byte) override;
    long GetNBytes(unsigned char* dst, long count) override;
    // Up to and including a line feed, at most count - 1 bytes, ended by a
    // zero; gives the bytes copied.
    long GetString(char* dst, long count) override;
    long MinAvail(long count) override;

private:
    // Offers the waiting bytes until the client has them all or stops
    // reading.
    void Offer();
    long Take(unsigned char* dst, long count);
    std::size_t Waiting() const { return m_buffer.size() - m_nHead; }
    // Gives up bytes from the front; an emptied buffer starts again at its
    // storage's front, and storage a burst grew is given back.
    void Consume(std::size_t n);

    mutable qzposix::FutexMutex m_bufferLock;
    // The waiting bytes are m_buffer[m_nHead...].
    std::vector<unsigned char> m_buffer;
    std::size_t m_nHead = 0;
    std::size_t m_nLimit;
    std::size_t m_nDropped = 0;
    std::uint64_t m_nTaken = 0;  // bytes handed out so far
};

// Where a Sink_Byte_Client hands the bytes it reads.
class Byte_Sink {
public:
    virtual ~Byte_Sink() = default;
    virtual void Write(const unsigned char* data, long count) = 0;
};

// The byte client that takes commands from a server: told
// CL_DATA_AVAILABLE it requests, told CL_DATA_READY it reads what is there
// and hands it to its sink.
class Sink_Byte_Client : public Byte_Client {
public:
    explicit Sink_Byte_Client(Byte_Sink* sink, const char* className = "Sink_Byte_Client");
    ~Sink_Byte_Client() override;

    bool Send(Byte_Server& server, CL_Mesg msg) override;
    void SetSink(Byte_Sink* sink);

private:
    // The sink is swapped under the client's own lock, which nothing else
    // takes.
    Byte_Sink* m_pSink;
};
