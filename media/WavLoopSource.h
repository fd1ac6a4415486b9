#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

// Sends a WAV file instead of the microphone: the file is decoded once to mono
// 16-bit samples at the session rate, then fed to an appsrc block by block, looped.
class WavLoopSource {
public:
    bool load(const std::string &fileName, int samplingRate, std::string &error);
    // Turns appsrc into the live source of the loaded samples in blocks of blockSeconds.
    void feed(GstElement *appsrc, double blockSeconds);

private:
    static void onNeedData(GstElement *appsrc, guint length, gpointer self);
    void pushBlock(GstElement *appsrc);

    std::vector<int16_t> samples;
    int rate = 0;
    size_t blockSamples = 0;
    size_t position = 0;
    uint64_t samplesSent = 0;
};
