#pragma once

#include "SessionDescription.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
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
    // as the offer of an outgoing call and, with answerDirection(), as the
    // answer to an offer.
    std::string buildSdp(MediaDirection direction = MediaDirection::SendRecv) const;
    // Our answer to remoteDescription (RFC 3264): as many m= lines as the
    // offer, in its order; the chosen audio line carries our stream in the
    // answer direction, every other line is refused with port 0.
    std::string buildAnswer() const;

    // Reads a received SDP body (as it came off the wire) into
    // remoteDescription and selects a codec; true when there is common
    // ground: an audio stream with a usable port, a codec both sides know and
    // a usable connection address (dotted IPv4 unicast, or 0.0.0.0 for a
    // stream put on hold). Codec, port, address and direction all come from
    // the first such audio stream. Every step is logged on standard output;
    // an unusable address or the lack of any usable audio stream also gets
    // one line on standard error.
    bool parseRemoteSdp(const std::string &body);
    // Whether parseRemoteSdp would find common ground, without changing
    // anything or logging on standard output.
    bool accepts(const std::string &body) const;

    // The direction our answer to remoteDescription takes (RFC 3264): the
    // mirror of the offer's, and inactive for a stream held with 0.0.0.0.
    MediaDirection answerDirection() const;
    // Whether our media goes to the peer under remoteDescription.
    bool sendsToPeer() const;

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
    // One m= section of the body being read.
    struct MediaSection {
        std::string media;
        std::string protocol;
        std::vector<std::string> formats;      // as listed on the m= line
        int32_t port = 0;                      // 0: none usable (refused or malformed)
        std::optional<std::string> connection; // its own c= line
        std::optional<MediaDirection> direction;
        std::vector<CodecEntry> codecs;
        std::vector<int32_t> staticPayloadTypes; // listed without rtpmap
    };

    void parseLine(const std::string &line);
    void parseMediaLine(const std::vector<std::string> &tokens);
    void parseRtpmap(const std::string &value, MediaSection &section);
    void addUnmappedStaticCodecs(MediaSection &section) const;
    void printRemoteDescription() const;
    void negotiate(bool isSdp);
    bool selectCodec(const std::vector<CodecEntry> &remoteCodecs);
    void takeSection(const MediaSection &section);
    std::string sessionLines() const;
    std::string audioLines(MediaDirection direction) const;

    // What the body being read says before its first m= line.
    std::optional<std::string> sessionConnection;
    std::optional<MediaDirection> sessionDirection;
    std::vector<MediaSection> sections;
    // Index in sections of the audio line the call uses.
    std::optional<std::size_t> chosenSection;
    // Standard output, or nowhere while probing.
    std::ostream &log() const;
    bool quiet = false;
};
