#pragma once

#include <optional>
#include <string>

// What the receive side does with one RTP payload type.
struct ReceiveFormat {
    std::string encodingName;   // as in RTP caps
    int clockRate = 0;
    const char *depayloader = nullptr;
    const char *decoder = nullptr;   // null when the depayloader already gives raw audio
};

// Formats decoded whatever is sent: PCMU 0, GSM 3, PCMA 8, L16 11, and Speex on its
// negotiated type. Anything else (LPC 7 included: no decoder here) is dropped.
std::optional<ReceiveFormat> receiveFormatFor(int payloadType, int speexPayloadType, int speexClockRate);
