#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

// The RTP socket on an even port and the RTCP socket on the next one, bound here
// without address reuse so that a busy port is an error, not a shared port.
class RtpSocketPair {
public:
    RtpSocketPair() = default;
    ~RtpSocketPair();
    RtpSocketPair(const RtpSocketPair &) = delete;
    RtpSocketPair &operator=(const RtpSocketPair &) = delete;

    bool bind(uint16_t portBase, std::string &error);
    // The UDP sinks switch broadcast on when they start; media never goes
    // to a broadcast address, so it is switched off again.
    void disallowBroadcast();
    void close();

    GSocket *rtp() const { return rtpSocket; }
    GSocket *rtcp() const { return rtcpSocket; }

private:
    static GSocket *bindOne(uint16_t port, std::string &error);

    GSocket *rtpSocket = nullptr;
    GSocket *rtcpSocket = nullptr;
};
