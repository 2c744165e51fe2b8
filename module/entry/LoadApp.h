// The module's one exported entry, called by the host once after loading.
#pragma once

#include "host_sdk/QZUnknown.h"

// Registers the decoder factory under WEATHER_HMP_FACTORY_ID with the host's
// interface manager; 0, or -1 when the host gives no manager.
extern "C" __attribute__((visibility("default"))) int LoadApp(QZUnknown* host);
