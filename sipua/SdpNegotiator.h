#pragma once

#include "SessionDescription.h"

#include <cstdint>
#include <string>
#include <vector>

// Holds the user agent's own session description and the one last received,
// writes the own one as SDP text and picks the codec both sides know.
// Used from the dialog thread only; it has no lock of its own.
class SdpNegotiator {
public:
    SdpNegotiator() = default;

    void setUserName(const std::string &userName);
    void setSessionId(const std::string &sessionId);
    void setSessionVersion(const std::string &sessionVersion);
    void setOriginAddress(const std::string &originAddress);
    void setSessionName(const std::string &sessionName);
    void setConnectionAddress(const std::string &connectionAddress);
    void setCodecs(const std::vector<CodecEntry> &codecs);

    // The SDP text of localDescription, every line ended by CR LF. It serves
    // as the offer of an outgoing call and the answer to an incoming one.
    std::string buildSdp() const;

    // Reads a received SDP body (as it came off the wire) into
    // remoteDescription and selects a codec; true when one was selected.
    // Every step is logged on standard output.
    bool parseRemoteSdp(const std::string &body);

    // The user agent writes version, startTime, stopTime and port directly.
    SessionDescription localDescription;
    SessionDescription remoteDescription;
    // The remote side's payload number of the selected codec; -1 when none.
    int32_t selectedPayloadType = -1;
    // Our own payload number of the selected codec, the one our SDP tells
    // the peer to send with; -1 when none.
    int32_t selectedLocalPayloadType = -1;
    // Clock rate (Hz) of the selected codec; -1 when none.
    int32_t selectedClockRate = -1;

private:
    void parseLine(const std::string &line);
    void parseMediaLine(const std::vector<std::string> &tokens);
    void parseRtpmap(const std::string &value);
    void addUnmappedStaticCodecs();
    void printRemoteDescription() const;
    void selectCodec();

    // Static payload numbers listed on the m= lines of the body being read.
    std::vector<int32_t> listedStaticPayloadTypes;
};
