#pragma once

#include <cstdint>

// Dates received RTP packets for the jitter buffer.
//
// A peer that sends a block's packets in one go (as this phone sends its
// 60 ms capture blocks) makes every packet after a burst's first look early.
// The jitter buffer takes the earliest-looking packet as the stream's timing
// and, over the stream's first seconds, moves playback that much earlier; the
// sound output can only follow by skipping audio. Dating each packet of a
// burst as if it had come at its send spacing after the one before keeps the
// burst's first packet as the timing. Packets that arrive apart keep their own
// arrival time, so the jitter buffer still follows the peer's clock.
class BurstDating {
public:
    // Arrival time (ns) to give the jitter buffer for a packet that arrived
    // at `arrival` (ns) with RTP time `rtpTime` at `clockRate` Hz.
    uint64_t date(uint64_t arrival, uint32_t rtpTime, int clockRate);

private:
    bool started = false;
    uint64_t lastArrival = 0; // as received
    uint64_t lastDated = 0;
    uint32_t lastRtpTime = 0;
};
