// The decoder interfaces of the host framework and the decoder factory.
// Interfaces have no virtual destructor, so that nothing but the listed
// operations takes a slot; objects end through Release.
//
// A station driver offers its 24 operations through QZWeatherHMP; the host
// calls them by their order. QZDecoder declares slots 0 to 13,
// QZWeatherStation slots 14 to 16 and QZWeatherHMP slots 17 to 23.
#pragma once

#include "host_sdk/ATimeServer.h"
#include "host_sdk/QZUnknown.h"
#include "windowing/CString.h"

class Byte_Server;
class Byte_Client;
class CPropertyPage;
class QZTargetSource;

// The host's description of a connection handed to Start: it carries a text
// that the driver returns from GetConnectionInfo.
class QZConnection {
public:
    QZConnection() = default;
    explicit QZConnection(const CString& text) : m_strText(text) {}
    CString m_strText;
};

class QZDecoder {
public:
    virtual int Release() = 0;                                                    // 0
    virtual bool Supports(long value) = 0;                                        // 1
    virtual const char* GetName() = 0;                                            // 2
    virtual bool Attach(QZUnknown* host) = 0;                                     // 3
    virtual int SetTarget(QZTargetSource* source) = 0;                            // 4
    virtual bool Start(Byte_Server* server, Byte_Client* commandClient, QZConnection* connection,
                       long fourth) = 0;                                          // 5
    virtual void Stop() = 0;                                                      // 6
    virtual CString GetConnectionInfo() = 0;                                      // 7
    virtual int GetDecoderType() = 0;                                             // 8
    virtual void Reset() = 0;                                                     // 9
    virtual bool Enable(long value) = 0;                                          // 10
    virtual bool Disable() = 0;                                                   // 11
    virtual bool IsEnabled() = 0;                                                 // 12
    virtual void SetInterval(int seconds) = 0;                                    // 13

protected:
    ~QZDecoder() = default;
};

class QZWeatherStation : public QZDecoder {
public:
    virtual void SetRegistryKey(CString key) = 0;                 // 14
    virtual CPropertyPage* CreatePropertyPage() = 0;              // 15
    virtual void DeletePropertyPage(CPropertyPage* page) = 0;     // 16

protected:
    ~QZWeatherStation() = default;
};

class QZWeatherHMP : public QZWeatherStation {
public:
    virtual void LoadSettings(CString key) = 0;                   // 17
    virtual void SetConnectionName(const CString& name) = 0;      // 18
    virtual CString GetConnectionName() = 0;                      // 19
    virtual bool GetAddBarometer() = 0;                           // 20
    virtual void SetAddBarometer(bool add) = 0;                   // 21
    virtual bool RestartBarometer() = 0;                          // 22
    virtual CString GetRegistryKey() = 0;                         // 23

protected:
    ~QZWeatherHMP() = default;
};

class QZDecoderFactory : public QZUnknown {
public:
    virtual QZWeatherHMP* CreateDecoder(void* hostValue, ATimeServer* timeServer, void* third) = 0;  // 2
    virtual QZWeatherHMP* CreateDecoder(void* hostValue, ATimeServer* timeServer) = 0;              // 3
    virtual const char* GetName() = 0;                                                               // 4

protected:
    ~QZDecoderFactory() = default;
};

// The module's exported entry.
using LoadAppFn = int (*)(QZUnknown* host);
