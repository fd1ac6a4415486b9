#pragma once

#include <cstdint>
#include <string>

// The values an audio session is built from. Plain record: init copies what it needs.
class MyMIPAudioSessionParams {
public:
    enum Compression { ULaw = 0, ALaw = 1, Lpc = 2, Gsm = 3, Speex = 4, L16 = 5 };

    MyMIPAudioSessionParams() = default;

    void setInputFileName(std::string name) { inputFileName = std::move(name); }
    void setOutputFileName(std::string name) { outputFileName = std::move(name); }
    std::string getInputFileName() const { return inputFileName; }
    std::string getOutputFileName() const { return outputFileName; }

    // Values derived from the fields.
    double inputInterval() const { return 0.020 * inputMultiplier; }
    double outputInterval() const { return 0.020 * outputMultiplier; }
    int samplingRate() const;
    // Rate of Speex by speexMode, also used for received Speex whatever is sent.
    int speexSamplingRate() const { return speexMode == 0 ? 8000 : speexMode == 1 ? 16000 : 32000; }
    // Unknown compression values fall back to u-law.
    Compression effectiveCompression() const;
    int outgoingPayloadType() const;

    bool useHighPriority = false;
    uint16_t portbase = 5000;
    bool acceptOwnPackets = false;
    int speexMode = 1;
    int inputMultiplier = 1;
    int outputMultiplier = 1;
    int compressionType = ULaw;
    uint8_t speexOutgoingPT = 96;
    uint8_t speexIncomingPT = 96;
    bool disableInterChainTimer = false;
    bool useInputFile = false;
    bool recordToFile = false;

private:
    std::string inputFileName = "StandardInputFile.wav";
    std::string outputFileName = "StandardOutputFile.wav";
};
