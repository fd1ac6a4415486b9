#pragma once
// Counts the RTP packets to and from one peer's RTP ports on loopback,
// by time, from a tcpdump running for the capture's lifetime.

#include "ChildProcess.h"

#include <chrono>
#include <string>
#include <utility>

namespace interop {

class RtpCapture {
public:
    using Clock = std::chrono::system_clock;

    // Captures UDP on the peer's port range [first, last]; the range's even
    // ports are its RTP ports, the odd ones RTCP.
    RtpCapture(const std::string &dir, std::pair<int, int> peerPorts);

    // True once tcpdump listens.
    bool started() const { return started_; }

    struct Counts {
        int toPeer = 0;
        int fromPeer = 0;
    };
    // RTP packets seen between the two times.
    Counts between(Clock::time_point from, Clock::time_point to) const;

private:
    bool isRtpPort(int port) const {
        return port >= ports_.first && port <= ports_.second && (port - ports_.first) % 2 == 0;
    }

    std::string log_;
    std::pair<int, int> ports_;
    testbed::ChildProcess tcpdump_;
    bool started_ = false;
};

} // namespace interop
