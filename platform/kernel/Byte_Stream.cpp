#include "kernel/Byte_Stream.h"

namespace {

constexpr unsigned short kNoByte = 0xFFFF;
constexpr int kErrorNotByteClient = 1;

}  // namespace

Byte_Client::Byte_Client(const char* className)
    : Object(className), Client_Server(className)
{
    AddClassName("Byte_Client");
    AddClassName(className);
}

Byte_Client::~Byte_Client() = default;

bool Byte_Client::Send(Byte_Server&, CL_Mesg)
{
    return false;
}

Byte_Server::Byte_Server(const char* className)
    : Object(className), Client_Server(className)
{
    AddClassName("Byte_Server");
    AddClassName(className);
}

Byte_Server::~Byte_Server()
{
    Semaphore_Lock lock(*this);
    m_pClient = nullptr;
}

bool Byte_Server::Request(long)
{
    return false;
}

bool Byte_Server::IsConnected() const
{
    // The lock is not part of the server's observable state.
    Semaphore_Lock lock(*const_cast<Byte_Server*>(this));
    return m_pClient != nullptr;
}

void Byte_Server::Disconnect()
{
    // Outside the lock: a server may wait here for its delivery thread,
    // which needs the lock to finish a delivery.
    PreDisconnect();
    Semaphore_Lock lock(*this);
    m_pClient = nullptr;
}

bool Byte_Server::Work()
{
    return false;
}

Client* Byte_Server::GetClient() const
{
    Semaphore_Lock lock(*const_cast<Byte_Server*>(this));
    return m_pClient;
}

void Byte_Server::SetClient(Client* client)
{
    Byte_Client* byteClient = dynamic_cast<Byte_Client*>(client);
    if (client != nullptr && byteClient == nullptr) {
        ReportError(kErrorNotByteClient, "%s: client %s takes no bytes", GetName(), client->GetName());
        return;
    }
    Switch(byteClient);
}

bool Byte_Server::Connect(Byte_Client* client)
{
    if (client == nullptr) {
        return false;
    }
    Semaphore_Lock lock(*this);
    if (m_pClient != nullptr) {
        return false;
    }
    m_pClient = client;
    return true;
}

Byte_Client* Byte_Server::Switch(Byte_Client* client)
{
    Semaphore_Lock lock(*this);
    Byte_Client* previous = m_pClient;
    m_pClient = client;
    return previous;
}

void Byte_Server::PreDisconnect()
{
}

unsigned short Byte_Server::GetByte()
{
    return kNoByte;
}

unsigned short Byte_Server::UnGetByte(unsigned char)
{
    return 0;
}

long Byte_Server::GetNBytes(unsigned char*, long)
{
    return 0;
}

long Byte_Server::GetString(char*, long)
{
    return 0;
}

long Byte_Server::MinAvail(long)
{
    return 0;
}

bool Byte_Server::Forward_Send(Byte_Server& server, CL_Mesg msg)
{
    // Held for the whole call: once Switch or Disconnect has the lock, the
    // client they replace is out of every delivery.
    Semaphore_Lock lock(*this);
    if (m_pClient == nullptr) {
        return false;
    }
    return m_pClient->Send(server, msg);
}
