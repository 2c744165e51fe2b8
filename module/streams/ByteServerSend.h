// ByteServerSend: a byte server that holds one command. Storing a command
// tells the receiver, which requests and reads it, usually within the same
// call; reading does not consume, and the next command replaces it.
#pragma once

#include "kernel/Byte_Stream.h"
#include "windowing/CSemaphore.h"

class ByteServerSend : public Byte_Server {
public:
    ByteServerSend(Byte_Client* pReceiver, long nMaxLength);
    ~ByteServerSend() override;

    // Not re-entrant: the receiver must not store a command from within its
    // notification.
    void SendData(const char* data, long length);

    bool Request(long count) override;
    unsigned short GetByte() override;
    unsigned short UnGetByte(unsigned char byte) override;
    long GetNBytes(unsigned char* dst, long count) override;
    long MinAvail(long count) override;

    Byte_Client* GetReceiver() const { return m_pReceiver; }

private:
    Byte_Client* m_pReceiver;
    CSemaphore m_lock;
    char* m_pData = nullptr;
    long m_nLength = 0;
    long m_nMaxLength;
};
