// The poll rule shared by the probe and the barometer: poll when the time,
// rounded to the whole second, lies on an interval boundary, or when a whole
// interval has passed since the last poll (a boundary was missed).
#pragma once

// On a poll, lastPoll moves to the tick's time less the whole seconds by
// which it lies past the boundary, and true is returned.
bool PollDue(double now, double& lastPoll, int interval);

// The poll command, "SEND", a line feed and a carriage return, in a new
// zero-terminated block for SendCommand to free.
char* NewPollCommand();

// Intervals below one second make the remainder meaningless.
constexpr int MIN_INTERVAL = 1;
inline bool IsValidInterval(int seconds) { return seconds >= MIN_INTERVAL; }
