#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One codec of a session description.
struct CodecEntry {
    int32_t payloadType = 0;
    std::string name;       // encoding name as the rtpmap attribute writes it
    int32_t clockRate = 0;  // Hz
};

// Which way media flows on a stream, as its SDP attribute says.
enum class MediaDirection { SendRecv, SendOnly, RecvOnly, Inactive };

// One SDP session in the form the negotiator knows: a single audio stream.
struct SessionDescription {
    int32_t version = 0;
    std::string userName;
    std::string sessionId;
    std::string sessionVersion;
    std::string originAddress;
    std::string sessionName;
    int32_t startTime = 0;
    int32_t stopTime = 0;
    std::string connectionAddress;  // dotted IPv4 media address
    int32_t port = 0;               // RTP port of the audio stream
    std::vector<CodecEntry> codecs; // in the order written or read
    MediaDirection direction = MediaDirection::SendRecv;
};
