// Byte streams: a Byte_Server delivers bytes to the one Byte_Client
// connected to it. The server tells its client CL_DATA_AVAILABLE; the client
// answers with Request; the server tells CL_DATA_READY, and the client reads
// with MinAvail and GetNBytes, possibly from within that call.
//
// Delivery may run on any thread. Connect, Switch and Disconnect are safe
// against it: once they return, the client that was replaced or removed is
// not called again. A server must not be ended while a delivery runs.
#pragma once

#include "kernel/Client_Server.h"

class Byte_Server;

class Byte_Client : public Client {
public:
    explicit Byte_Client(const char* className = "Byte_Client");

    // Told by the server; the default answers nothing and returns false.
    virtual bool Send(Byte_Server& server, CL_Mesg msg);

protected:
    ~Byte_Client() override;
};

class Byte_Server : public Server {
public:
    explicit Byte_Server(const char* className = "Byte_Server");

    virtual bool Request(long count);                          // 0
    virtual bool IsConnected() const;                          // 1
    virtual void Disconnect();                                 // 2
    virtual bool Work();                                       // 3
    virtual Client* GetClient() const;                         // 4
    virtual void SetClient(Client* client);                    // 5
    virtual bool Connect(Byte_Client* client);                 // 6
    // Installs the new client and returns the one it replaces, or null.
    virtual Byte_Client* Switch(Byte_Client* client);          // 7
    virtual void PreDisconnect();                              // 8
    virtual unsigned short GetByte();                          // 9; 0xFFFF for none
    virtual unsigned short UnGetByte(unsigned char byte);      // 10
    virtual long GetNBytes(unsigned char* dst, long count);    // 11
    virtual long GetString(char* dst, long count);             // 12
    virtual long MinAvail(long count);                         // 13

protected:
    // Tells the connected client, if any; false when there is none.
    virtual bool Forward_Send(Byte_Server& server, CL_Mesg msg);  // 14
    ~Byte_Server() override;

private:
    Byte_Client* m_pClient = nullptr;
};
