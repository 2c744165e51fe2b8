/*
 * Moves bytes from a server to a window's thread in two steps: an offer is answered with a
 * request, and ready data is copied into a heap block and posted. The window's side frees a posted
 * block; if posting fails, it is freed here.
 */
#include "streams/ByteClientPost.h"

#include "streams/DriverData.h"
#include "windowing/CWnd.h"

namespace {
constexpr const char* kClassName = "ByteClientPost";
}

ByteClientPost::ByteClientPost(CWnd* pWnd, unsigned int nMessage)
    : Object(kClassName), Client_Server(kClassName), Byte_Client(kClassName), m_pWnd(pWnd), m_nMessage(nMessage)
{
}

ByteClientPost::~ByteClientPost() = default;

bool ByteClientPost::Send(Byte_Server& server, CL_Mesg msg)
{
    switch (msg) {
    case CL_DATA_AVAILABLE:
        // The server may call Send again with CL_DATA_READY before this returns, as ByteServerSend
        // does.
        server.Request(1);
        return true;
    case CL_DATA_READY: {
        char* block = NewChunkBlock();
        long count = server.GetNBytes(reinterpret_cast<unsigned char*>(block), CHUNK_MAX_BYTES);
        // The receiver walks lParam bytes of the block: never more than it holds.
        if (count < 0)
            count = 0;
        if (count > CHUNK_MAX_BYTES)
            count = CHUNK_MAX_BYTES;
        HWND hWnd = m_pWnd ? m_pWnd->GetSafeHwnd() : nullptr;
        if (!::PostMessageA(hWnd, m_nMessage, reinterpret_cast<WPARAM>(block), count))
            FreeChunkBlock(block);
        return true;
    }
    default:
        return Byte_Client::Send(server, msg);
    }
}
