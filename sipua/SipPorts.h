#pragma once

#include <functional>

// The port rules of the user agent. The rules themselves are fixed; drawing
// skips ports below 1024 and ports that cannot be bound.
namespace SipPorts {

// SIP port from a random value r in 0..32767: (r + 10000) modulo 32768.
int sipPortFor(int r);
// Local RTP port: the same rule, plus one when odd, so it is always even.
int rtpPortFor(int r);

constexpr int maxDraws = 32;

// Draws r from `random` until the rule gives a port of 1024 or more that
// `usable` accepts; -1 when none did within maxDraws draws.
int draw(const std::function<int()> &random, const std::function<int(int)> &rule,
         const std::function<bool(int)> &usable);

// True when an RTP/RTCP pair can be bound on UDP at port and port + 1.
bool rtpPairFree(int port);

} // namespace SipPorts
