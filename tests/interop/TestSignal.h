#pragma once
// Speech-like test audio with a marker tone under it and clicks at known
// times, and the checks that tell which sender's audio reached a recording.

#include <string>
#include <vector>

// A WAV file read as mono samples scaled to -1..1.
struct WavAudio {
    int rate = 0;
    std::vector<double> samples;
    double seconds() const { return rate ? double(samples.size()) / rate : 0.0; }
};

// PCM WAV, 8 or 16 bit, any channel count (the first channel is kept).
// Empty samples when the file is missing or not such a WAV.
WavAudio readWav(const std::string &path);

struct TestSignal {
    double toneHz;
    // A short full-scale burst at each of these times (seconds from the start).
    std::vector<double> clicks;
};

// Writes `signal` as 16 kHz mono 16-bit WAV: quiet lead-in, then spoken
// sentences with the marker tone mixed under them, clicks on top.
// Uses espeak-ng and sox; false (with a line on stderr) if they fail.
bool writeTestSignal(const std::string &path, const TestSignal &signal);

// Root-mean-square level of the whole recording, 0..1.
double rmsLevel(const WavAudio &audio);

// Strength of one frequency in the recording (Goertzel over 50 ms blocks,
// averaged), comparable between frequencies of the same recording.
double toneStrength(const WavAudio &audio, double hz);

// Start of the first 5 ms block louder than `threshold` RMS after `from`
// seconds, or a negative value when there is none.
double firstBurst(const WavAudio &audio, double threshold, double from = 0.0);
