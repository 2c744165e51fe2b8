#include "kernel/Buffered_Byte_Server.h"

#include <algorithm>
#include <vector>

namespace {

// Most bytes taken in one exchange; a consuming server offers the rest
// again.
constexpr long kMaxChunk = 65536;
constexpr long kSmallChunk = 512;

}  // namespace

Sink_Byte_Client::Sink_Byte_Client(Byte_Sink* sink, const char* className)
    : Object(className), Client_Server(className), Byte_Client(className), m_pSink(sink)
{
    AddClassName("Sink_Byte_Client");
    AddClassName(className);
}

Sink_Byte_Client::~Sink_Byte_Client() = default;

bool Sink_Byte_Client::Send(Byte_Server& server, CL_Mesg msg)
{
    switch (msg) {
    case CL_DATA_AVAILABLE:
        server.Request(1);
        return true;
    case CL_DATA_READY: {
        // Read once, here: a command server serves its bytes only within
        // this call and does not consume them.
        const long n = std::min(server.MinAvail(0), kMaxChunk);
        if (n <= 0) {
            return true;
        }
        // Commands fit on the stack; only a long run of bytes takes the heap.
        unsigned char small[kSmallChunk];
        std::vector<unsigned char> large;
        unsigned char* chunk = small;
        if (n > kSmallChunk) {
            large.resize(static_cast<std::size_t>(n));
            chunk = large.data();
        }
        const long got = server.GetNBytes(chunk, n);
        if (got <= 0) {
            return true;
        }
        Semaphore_Lock lock(*this);
        if (m_pSink != nullptr) {
            m_pSink->Write(chunk, std::min(got, n));
        }
        return true;
    }
    default:
        return Byte_Client::Send(server, msg);
    }
}

void Sink_Byte_Client::SetSink(Byte_Sink* sink)
{
    Semaphore_Lock lock(*this);
    m_pSink = sink;
}
