#include "PayloadFormats.h"

std::optional<ReceiveFormat> receiveFormatFor(int payloadType, int speexPayloadType, int speexClockRate)
{
    if (payloadType == speexPayloadType)
        return ReceiveFormat{"SPEEX", speexClockRate, "rtpspeexdepay", "speexdec"};
    switch (payloadType) {
    case 0: return ReceiveFormat{"PCMU", 8000, "rtppcmudepay", "mulawdec"};
    case 3: return ReceiveFormat{"GSM", 8000, "rtpgsmdepay", "gsmdec"};
    case 8: return ReceiveFormat{"PCMA", 8000, "rtppcmadepay", "alawdec"};
    case 11: return ReceiveFormat{"L16", 44100, "rtpL16depay", nullptr};
    default: return std::nullopt;
    }
}
