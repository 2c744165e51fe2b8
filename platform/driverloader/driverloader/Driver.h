// The driver loader: opens a named connection kept in the settings store (a
// serial port, a TCP serial server or a simulated instrument) and joins it to
// byte streams. Bytes read from the device go to the driver's server, which
// feeds the client given to Construct; commands reach the device through the
// driver's own client. One I/O thread serves every open connection.
#pragma once

#include <string>

#include "kernel/Byte_Stream.h"
#include "kernel/Object.h"

class ADriver {
public:
    enum State : unsigned {
        DRV_NOT_STARTED = 0,
        DRV_RUNNING = 1,
        DRV_OPEN_FAILED = 2,
        DRV_RECONNECTING = 3,  // running; the device is away and is being reopened
        DRV_INVALID = 0xffff,
    };

    // A printable form of the connection, such as "/dev/ttyUSB1 9600 7E1".
    virtual const char* GetDriverConfig() = 0;

protected:
    ~ADriver() = default;
};

class CDriver : public Object, public ADriver {
public:
    // The code that handlers are told with each report.
    enum Report {
        REPORT_SETTINGS = 1,     // no driver: the settings are missing or wrong
        REPORT_OPEN_FAILED = 2,  // Start could not open the device
        REPORT_LOST = 3,         // a running device went away; it is being reopened
        REPORT_BACK = 4,         // a lost device is open again
        REPORT_OVERFLOW = 5,     // commands were dropped: the device takes none
        REPORT_BUSY = 6,         // Start was refused: another user holds the device
    };

    // Chunks a connection posts that their window has not yet taken; past
    // this the connection reads no more until the window takes some.
    static constexpr int MAX_CHUNKS_IN_FLIGHT = 8;
    // The same for all connections together. Their windows may share one
    // thread, whose queue (QZ_MESSAGE_QUEUE_LIMIT, 10,000) refuses what does
    // not fit and also carries what the windows post themselves, up to one
    // record for each chunk they take: a quarter of it keeps room for both.
    static constexpr int MAX_CHUNKS_IN_FLIGHT_ALL = 2500;

    // Reads the connection kept at key ("Device", "Baud Rate", "Data Bits",
    // "Parity", "Stop Bits", "Flow Control"). server null makes the driver its
    // own server, which feeds client. Null, with the reason told to handler
    // (and to the process log handler), when no driver can be made.
    static CDriver* Construct(const char* const key, Byte_Server* server, Byte_Client* client,
                              Error_Handler* handler, const char* const name, int flags, bool exclusive);

    // Opens the device. DRV_NOT_STARTED, DRV_OPEN_FAILED or DRV_INVALID when
    // it cannot be opened; otherwise it runs. A TCP connect is waited for,
    // up to the connect time-out.
    ADriver::State Start(void* const context, long arg1, long arg2);
    // As Start, but it never waits: a TCP connect under way ends on the I/O
    // thread, and a device that is not there yet, or a connect that fails or
    // takes too long, is reported once and then tried with the back-off of a
    // lost one (DRV_RECONNECTING). Only a device that another user holds
    // fails (DRV_OPEN_FAILED).
    ADriver::State StartAndKeepTrying();
    ADriver::State GetState() const;

    // The client that takes the bytes to be written to the device.
    Byte_Client* GetClient() const;
    // The server that feeds the client given to Construct; null when none.
    Byte_Server* GetServer() const;
    const char* GetDriverConfig() override;

    // Where every driver reports losses, returns and failures, besides its own
    // handler: the host's log. Null drops them.
    static void SetLogHandler(Error_Handler* handler);

protected:
    ~CDriver() override;

private:
    CDriver();
    struct Impl;
    Impl* m_pImpl;
};
