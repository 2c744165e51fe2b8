// Ports of 127.0.0.1 for servers that tests start: one free now, and
// whether one takes connections.
#pragma once

namespace qzhosttest {

// A port nothing listens on at this moment; 0 when none could be had.
int FreeLoopbackPort();
bool AcceptsOnLoopback(int port);

}  // namespace qzhosttest
