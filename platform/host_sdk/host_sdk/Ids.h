// Ids and message numbers of the host contract.
#pragma once

constexpr int LOG_OUTPUT_ID = 100;
constexpr int INTERMAN_ID = 102;
constexpr int WEATHER_HMP_FACTORY_ID = 775;
constexpr int WEATHER_HMP_DECODER_TYPE = 1018;

// Private window message: to a module's window it carries a heap block of
// received bytes (wParam the block, lParam its length); to a host's target
// window a record (wParam the record, lParam its data type).
constexpr unsigned int WM_DRIVER_DATA = 0x8104;
constexpr long DATA_TYPE_WEATHER = 4370;

// The value of a reading that is missing or stale.
constexpr double INVALID_VALUE = -999.9;
