/*
 * Supplies the humidity and temperature readings: the base class calls FormatReading for the line
 * and then Drift, so the first answer shows the start values unless SetReading changed them.
 */
#include "sim/Hmp243Model.h"

#include "sim/Drift.h"
#include "sim/Formats.h"

namespace sim {

namespace {
constexpr double kStartHumidity = 45.2;
constexpr double kStartTemperature = 22.1;
constexpr double kHumidityStep = 0.3;
constexpr double kTemperatureStep = 0.1;
}  // namespace

Hmp243Model::Hmp243Model(const ModelOptions& options)
    : InstrumentModel(options), m_humidity(kStartHumidity), m_temperature(kStartTemperature)
{
}

void Hmp243Model::SetReading(double humidity, double temperature)
{
    m_humidity = humidity;
    m_temperature = temperature;
}

void Hmp243Model::FormatReading(bool, std::string& text) const
{
    // The transmitter has no stars in its default answer.
    FormatHmp243(m_humidity, m_temperature, text);
}

void Hmp243Model::Drift()
{
    // The humidity draw comes first; a draw of 0.75 moves 45.2 by 0.5 * 0.3 to 45.35.
    m_humidity = Walk(m_humidity, NextUniform(), kHumidityStep, 5.0, 95.0);
    m_temperature = Walk(m_temperature, NextUniform(), kTemperatureStep, -20.0, 40.0);
}

}  // namespace sim
