#pragma once

#include <chrono>
#include <cstdint>

// RTP port bases that a session of this process is giving up (its RTCP BYE
// still leaving, its sockets about to close). A new session on the same port
// base waits for them instead of failing to bind, so an ending call can be
// torn down in the background while the next one starts.
namespace ClosingPorts {

void add(uint16_t portBase);
void remove(uint16_t portBase);
// Returns once no closing session holds portBase, or after `limit`.
void waitUntilFree(uint16_t portBase, std::chrono::milliseconds limit);

} // namespace ClosingPorts
