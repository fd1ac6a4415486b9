#pragma once

#include <chrono>
#include <cstdint>

// RTP port bases that a session of this process is giving up (its RTCP BYE
// still leaving, its sockets about to close). A new session on the same port
// base waits for them instead of failing to bind, so an ending call can be
// torn down in the background while the next one starts. Each entry names
// its session: one asked to stop before it has bound its ports still binds
// them, and must not wait for itself.
namespace ClosingPorts {

void add(uint16_t portBase, const void *session);
void remove(uint16_t portBase, const void *session);
// Returns once no closing session other than `self` holds portBase, or after `limit`.
void waitUntilFree(uint16_t portBase, const void *self, std::chrono::milliseconds limit);

} // namespace ClosingPorts
