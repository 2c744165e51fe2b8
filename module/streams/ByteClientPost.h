// ByteClientPost: the byte client that hands every chunk a connection's
// server offers to a window's thread, as a heap block posted to the window.
// Send may run on any thread; it only reads and posts.
#pragma once

#include "kernel/Byte_Stream.h"

class CWnd;

class ByteClientPost : public Byte_Client {
public:
    ByteClientPost(CWnd* pWnd, unsigned int nMessage);
    ~ByteClientPost() override;

    bool Send(Byte_Server& server, CL_Mesg msg) override;

private:
    CWnd* m_pWnd;
    unsigned int m_nMessage;
};
