// The humidity and temperature transmitter with its temperature head.
#pragma once

#include "sim/InstrumentModel.h"

namespace sim {

class Hmp243Model : public InstrumentModel {
public:
    explicit Hmp243Model(const ModelOptions& options);

    void SetReading(double humidity, double temperature);
    double Humidity() const { return m_humidity; }
    double Temperature() const { return m_temperature; }

protected:
    void FormatReading(bool stars, std::string& text) const override;
    void Drift() override;

private:
    double m_humidity;
    double m_temperature;
};

}  // namespace sim
