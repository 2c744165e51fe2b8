// When a sample may carry the barometer's last pressure.
#pragma once

constexpr int STALE_INTERVALS = 3;

// A reading stored at readingTime is stale for a sample at sampleTime when
// the two lie 3 intervals or more apart, either way; the product is formed
// in integers.
bool PressureIsStale(double sampleTime, double readingTime, int interval);
