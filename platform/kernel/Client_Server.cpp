/*
 * Gives the client and server base classes their constructors, each of which adds its names to the
 * chain kept by Object, and a speed that is stored and returned unchanged.
 */
#include "kernel/Client_Server.h"

Client_Server::Client_Server(const char* className)
    : Object(className)
{
    AddClassName("Client_Server");
    AddClassName(className);
}

Client_Server::~Client_Server() = default;

void Client_Server::Set_Speed(long bytesPerSecond)
{
    m_nSpeed = bytesPerSecond;
}

long Client_Server::Get_Speed() const
{
    return m_nSpeed;
}

Client::Client()
    : Object("Client"), Client_Server("Client")
{
    AddClassName("Client");
}

Client::~Client() = default;

Server::Server()
    : Object("Server"), Client_Server("Server")
{
    AddClassName("Server");
}

Server::~Server() = default;
