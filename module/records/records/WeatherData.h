// AWeatherData and WeatherData: one weather sample handed to the host. A
// record's address is at the same time its NotifyData*, ADataBlock*,
// AWeatherData* and WeatherData*.
#pragma once

#include "records/Export.h"
#include "records/NotifyData.h"

class QZ_EXPORT AWeatherData : public ADataBlock {
public:
    AWeatherData();
    AWeatherData& operator=(const AWeatherData& other);
    ~AWeatherData() override;

    // Seconds since the GPS epoch.
    virtual double Rtime() = 0;
    virtual double Temperatur() = 0;
    // Relative humidity in percent.
    virtual double Humidity() = 0;
    virtual double Pressure() = 0;
};

class QZ_EXPORT WeatherData : public AWeatherData {
public:
    // All readings 0.0.
    WeatherData();
    WeatherData(double time, double temperature, double humidity, double pressure);
    ~WeatherData() override;

    // Copies every field, the status included; reports nothing.
    WeatherData& operator=(const WeatherData& other);

    // A new record with this one's readings and station id; its status is
    // that of a new record, not this one's. Null when memory is short.
    NotifyData* Clone() override;
    // Destroys the record; returns 1.
    int Delete() override;
    // Writes nothing; returns 0.
    int Serialize(SOArchive& archive) override;
    long BinarySize() override;

    void Release() override;
    int SetStatus(int status) override;
    int GetStatus() override;
    int GetStationID() override;
    // Returns the id stored.
    int SetStationID(int stationId) override;
    double Sec() override;
    double RSec() override;

    double Rtime() override;
    double Temperatur() override;
    double Humidity() override;
    double Pressure() override;

private:
    double m_dTime;
    int m_nStatus;
    int m_nStationID;
    double m_dTemperature;
    double m_dPressure;
    double m_dHumidity;
};
