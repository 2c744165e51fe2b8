// The barometer, answering with the average pressure in hPa.
#pragma once

#include "sim/InstrumentModel.h"

namespace sim {

class Ptb220Model : public InstrumentModel {
public:
    explicit Ptb220Model(const ModelOptions& options);

    void SetReading(double pressure);
    double Pressure() const { return m_pressure; }

protected:
    void FormatReading(bool stars, std::string& text) const override;
    void Drift() override;

private:
    double m_pressure;
};

}  // namespace sim
