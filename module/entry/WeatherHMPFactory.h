// CWeatherHMPFactory: the module's one decoder factory, registered with the
// host's interface manager by LoadApp. It makes station drivers and keeps
// none of them.
#pragma once

#include "host_sdk/QZDecoder.h"

class CWeatherHMPFactory : public QZDecoderFactory {
public:
    CWeatherHMPFactory() = default;

    QZUnknown* GetInterface(int id) override;
    int Release() override;
    QZWeatherHMP* CreateDecoder(void* hostValue, ATimeServer* timeServer, void* third) override;
    QZWeatherHMP* CreateDecoder(void* hostValue, ATimeServer* timeServer) override;
    const char* GetName() override;

    void SetHost(QZUnknown* host) { m_pHost = host; }
    QZUnknown* GetHost() const { return m_pHost; }

private:
    QZUnknown* m_pHost = nullptr;  // not owned
};

extern CWeatherHMPFactory theFactory;
