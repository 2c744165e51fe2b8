/*
 * Holds one weather sample in plain fields and serves it through the host's record interface. The
 * sample is filled on construction, travels as a bare pointer and ends with Delete or Release.
 * Both destroy the object itself, so it must come from new and must not be touched afterwards.
 * Status and station id have setters; the readings change only by assignment.
 */
#include "records/WeatherData.h"

#include <cmath>
#include <new>

#include "records/GpsWeek.h"
#include "host_sdk/Ids.h"

namespace {

// A new sample carries the data type under which it is posted.
constexpr int NEW_RECORD_STATUS = static_cast<int>(DATA_TYPE_WEATHER);
constexpr int NEW_RECORD_STATION = 0;
constexpr int DELETE_DONE = 1;
constexpr int SERIALIZE_DONE = 0;
constexpr long SERIALIZED_SIZE = 0;
constexpr int SET_STATUS_DONE = 0;

}  // namespace

// RefCount is a virtual base, so the most-derived constructor initialises it: a WeatherData passes
// its own name, and the one given here is not used for it.
AWeatherData::AWeatherData() : RefCount("AWeatherData") {}

AWeatherData::~AWeatherData() = default;

AWeatherData& AWeatherData::operator=(const AWeatherData& other)
{
    ADataBlock::operator=(other);
    return *this;
}

WeatherData::WeatherData() : WeatherData(0.0, 0.0, 0.0, 0.0) {}

WeatherData::WeatherData(double time, double temperature, double humidity, double pressure)
    : RefCount("WeatherData"),
      m_dTime(time),
      m_nStatus(NEW_RECORD_STATUS),
      m_nStationID(NEW_RECORD_STATION),
      m_dTemperature(temperature),
      m_dPressure(pressure),
      m_dHumidity(humidity)
{
}

WeatherData::~WeatherData() = default;

WeatherData& WeatherData::operator=(const WeatherData& other)
{
    AWeatherData::operator=(other);
    m_dTime = other.m_dTime;
    m_nStatus = other.m_nStatus;
    m_nStationID = other.m_nStationID;
    m_dTemperature = other.m_dTemperature;
    m_dPressure = other.m_dPressure;
    m_dHumidity = other.m_dHumidity;
    return *this;
}

NotifyData* WeatherData::Clone()
{
    // Humidity goes before pressure here, though the fields are declared the other way round; both
    // are doubles, so a swap would compile unnoticed.
    WeatherData* copy = new (std::nothrow) WeatherData(m_dTime, m_dTemperature, m_dHumidity, m_dPressure);
    if (copy != nullptr)
        copy->SetStationID(m_nStationID);
    return copy;
}

int WeatherData::Delete()
{
    delete this;
    return DELETE_DONE;
}

int WeatherData::Serialize(SOArchive&)
{
    return SERIALIZE_DONE;
}

long WeatherData::BinarySize()
{
    return SERIALIZED_SIZE;
}

void WeatherData::Release()
{
    delete this;
}

int WeatherData::SetStatus(int status)
{
    m_nStatus = status;
    return SET_STATUS_DONE;
}

int WeatherData::GetStatus()
{
    return m_nStatus;
}

int WeatherData::GetStationID()
{
    return m_nStationID;
}

int WeatherData::SetStationID(int stationId)
{
    m_nStationID = stationId;
    return m_nStationID;
}

double WeatherData::Sec()
{
    // Keeps the sign of the time, as Gps_Time's seconds do.
    return std::fmod(m_dTime, gps::SECONDS_PER_WEEK);
}

double WeatherData::RSec()
{
    return m_dTime;
}

double WeatherData::Rtime()
{
    return m_dTime;
}

double WeatherData::Temperatur()
{
    return m_dTemperature;
}

double WeatherData::Humidity()
{
    return m_dHumidity;
}

double WeatherData::Pressure()
{
    return m_dPressure;
}
