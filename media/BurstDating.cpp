#include "BurstDating.h"

#include <algorithm>

namespace {

constexpr uint64_t nsPerSecond = 1000000000;

} // namespace

uint64_t BurstDating::date(uint64_t arrival, uint32_t rtpTime, int clockRate)
{
    if (clockRate <= 0)
        return arrival;
    // Wraps with the 32-bit RTP clock.
    const auto ticks = int32_t(rtpTime - lastRtpTime);
    const int32_t nearby = clockRate / 4;
    // A packet overtaken by a later one keeps its arrival time and leaves the
    // burst in progress alone.
    if (started && ticks < 0 && ticks > -nearby)
        return arrival;

    uint64_t dated = arrival;
    // Jumps (a restarted stream) and repeated time stamps are not bursts.
    if (started && ticks > 0 && ticks <= nearby && arrival >= lastArrival) {
        const uint64_t spacing = uint64_t(ticks) * nsPerSecond / uint64_t(clockRate);
        // Sent together with the one before: came sooner than half its spacing.
        if (arrival - lastArrival < spacing / 2)
            dated = std::max(arrival, lastDated + spacing);
    }
    started = true;
    lastArrival = arrival;
    lastDated = dated;
    lastRtpTime = rtpTime;
    return dated;
}
