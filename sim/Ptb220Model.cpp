/*
 * Supplies the pressure reading: the base class calls FormatReading for the line and then Drift.
 */
#include "sim/Ptb220Model.h"

#include "sim/Drift.h"
#include "sim/Formats.h"

namespace sim {

namespace {
constexpr double kStartPressure = 1013.25;
constexpr double kPressureStep = 0.05;
}  // namespace

Ptb220Model::Ptb220Model(const ModelOptions& options) : InstrumentModel(options), m_pressure(kStartPressure) {}

void Ptb220Model::SetReading(double pressure)
{
    m_pressure = pressure;
}

void Ptb220Model::FormatReading(bool stars, std::string& text) const
{
    if (stars)
        text = FormatPtb220Stars();
    else
        FormatPtb220(m_pressure, text);
}

void Ptb220Model::Drift()
{
    // Runs after a starred answer too, so the pressure moves on behind the stars; a draw of 0
    // takes 1013.25 to 1013.20.
    m_pressure = Walk(m_pressure, NextUniform(), kPressureStep, 950.0, 1060.0);
}

}  // namespace sim
