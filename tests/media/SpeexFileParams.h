#pragma once

#include "MyMIPAudioSessionParams.h"

#include <cstdint>
#include <string>

// Speex wide band on payload type 100 in 60 ms blocks, sending a WAV file
// and, when `record` is given, recording what arrives.
inline MyMIPAudioSessionParams speexFileParams(uint16_t port, const std::string &input, const std::string &record)
{
    MyMIPAudioSessionParams p;
    p.portbase = port;
    p.compressionType = MyMIPAudioSessionParams::Speex;
    p.speexMode = 1;
    p.speexOutgoingPT = p.speexIncomingPT = 100;
    p.inputMultiplier = p.outputMultiplier = 3;
    p.useInputFile = true;
    p.setInputFileName(input);
    if (!record.empty()) {
        p.recordToFile = true;
        p.setOutputFileName(record);
    }
    return p;
}
