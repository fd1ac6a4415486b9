#include "MyMIPAudioSessionParams.h"

MyMIPAudioSessionParams::Compression MyMIPAudioSessionParams::effectiveCompression() const
{
    if (compressionType >= ALaw && compressionType <= L16)
        return static_cast<Compression>(compressionType);
    return ULaw;
}

int MyMIPAudioSessionParams::samplingRate() const
{
    switch (effectiveCompression()) {
    case Speex:
        return speexSamplingRate();
    case L16:
        return 44100;
    default:
        return 8000;
    }
}

int MyMIPAudioSessionParams::outgoingPayloadType() const
{
    switch (effectiveCompression()) {
    case ULaw: return 0;
    case ALaw: return 8;
    case Lpc: return 7;
    case Gsm: return 3;
    case Speex: return speexOutgoingPT;
    case L16: return 11;
    }
    return 0;
}
