// The common base of clients and servers, and the messages a byte server
// sends its client.
#pragma once

#include "kernel/Object.h"
#include "kernel/Semaphore.h"

enum CL_Mesg {
    CL_NONE = 0,
    CL_CONNECTED = 10,
    CL_DISCONNECTED = 20,
    CL_DATA_AVAILABLE = 70,  // the server has data; the client answers with Request
    CL_DATA_READY = 80,      // the requested data can be read now
};

class Client_Server : public virtual Object, public virtual Semaphore {
public:
    explicit Client_Server(const char* className = "Client_Server");

    virtual void Set_Speed(long bytesPerSecond);
    virtual long Get_Speed() const;

protected:
    ~Client_Server() override;

private:
    long m_nSpeed = 0;
};

class Client : public virtual Client_Server {
public:
    Client();

protected:
    ~Client() override;
};

class Server : public virtual Client_Server {
public:
    Server();

protected:
    ~Server() override;
};
