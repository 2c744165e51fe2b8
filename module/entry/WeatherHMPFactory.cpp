/*
 * Makes station drivers for the host and, on Release, takes this factory out of the host's
 * interface manager; both go through the host pointer that SetHost stored.
 */
#include "entry/WeatherHMPFactory.h"

#include "station/WeatherHMP.h"

QZUnknown* CWeatherHMPFactory::GetInterface(int) { return nullptr; }

int CWeatherHMPFactory::Release()
{
    QZPtr<QZInterMan> manager(m_pHost);
    if (!manager)
        return -1;
    manager->Unregister(WEATHER_HMP_FACTORY_ID, this);
    return 0;
}

QZWeatherHMP* CWeatherHMPFactory::CreateDecoder(void* hostValue, ATimeServer* timeServer, void*)
{
    return CreateDecoder(hostValue, timeServer);
}

QZWeatherHMP* CWeatherHMPFactory::CreateDecoder(void*, ATimeServer* timeServer)
{
    CWeatherHMP* driver = new CWeatherHMP(nullptr);
    QZWeatherHMP* station = driver;
    // The station is returned whether or not Attach succeeds; a failure only skips Initialize.
    if (station->Attach(m_pHost))
        driver->Initialize(timeServer);
    return station;
}

const char* CWeatherHMPFactory::GetName() { return WEATHER_HMP_NAME; }
