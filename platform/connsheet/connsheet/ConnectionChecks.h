// The values of a connection as the user typed them, and the check they
// pass before they are stored.
#pragma once

#include <string>

#include "driverloader/LineSettings.h"

namespace connsheet {

struct ConnectionFields {
    std::string name, device, baud, dataBits, parity, stopBits, flowControl;
};

// Converts and checks the fields. False with a sentence that names the
// wrong field; nothing is stored then.
bool CheckConnection(const ConnectionFields& fields, LineSettings& settings, std::string& problem);

// The fields showing settings, for editing.
ConnectionFields FieldsOf(const std::string& name, const LineSettings& settings);

}  // namespace connsheet
