/*
 * Reads PCM WAV files into mono samples and builds test signals by running espeak-ng and sox
 * through the shell. It also measures what a recording holds: overall level, the strength of one
 * tone, and the onset of the first loud burst. readWav walks the RIFF chunks and needs the fmt
 * chunk before the data chunk. The measuring functions take its result. A rate of 0, as from an
 * unreadable file, makes them return 0 or a negative time.
 */
#include "TestSignal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

// Little-endian. The top byte is widened first so that shifting it by 24 cannot overflow a signed
// int.
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }

// A zero status from std::system means the command ran and exited with 0.
bool run(const std::string &command) {
    if (std::system(command.c_str()) == 0)
        return true;
    std::cerr << "Failed: " << command << std::endl;
    return false;
}

} // namespace

WavAudio readWav(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavAudio audio;
    // Too short for a RIFF header, or not RIFF: the result keeps rate 0 and no samples.
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF")
        return audio;
    int channels = 0, bits = 0;
    // Chunks start after the 12-byte RIFF header. Each chunk has an 8-byte id-and-size header, and
    // the loop ends when no whole header is left.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
        // Writers stopped early leave the data size at 0 or too large: take what is there.
        size_t size = le32(&bytes[at + 4]);
        const size_t body = at + 8;
        // The fmt body holds channels at offset 2, the rate at 4 and the bits per sample at 14.
        if (id == "fmt " && body + 16 <= bytes.size()) {
            channels = le16(&bytes[body + 2]);
            audio.rate = int(le32(&bytes[body + 4]));
            bits = le16(&bytes[body + 14]);
        } else if (id == "data" && channels > 0 && (bits == 8 || bits == 16)) {
            if (size == 0 || body + size > bytes.size())
                size = bytes.size() - body;
            // A stereo 16-bit frame is 4 bytes, but only its first 2, the first channel, are read.
            // A trailing partial frame is dropped.
            const size_t frame = size_t(channels) * size_t(bits / 8);
            for (size_t i = body; i + frame <= body + size; i += frame)
                audio.samples.push_back(bits == 8 ? (bytes[i] - 128) / 128.0
                                                  : int16_t(le16(&bytes[i])) / 32768.0);
            return audio;
        }
        // Chunks are padded to an even size: a 17-byte chunk body is followed by the next header
        // 18 bytes later.
        at = body + size + (size & 1);
    }
    // No usable data chunk: the rate is reset so seconds() gives 0 even when fmt was read.
    audio.rate = 0;
    return audio;
}

bool writeTestSignal(const std::string &path, const TestSignal &signal) {
    // Intermediate files sit next to the target, named after it.
    const std::string speech = path + ".speech.wav", tone = path + ".tone.wav", mix = path + ".mix.wav";
    // A 20 ms burst of full-scale noise per click, padded to its start time.
    std::string clicks;
    for (size_t i = 0; i < signal.clicks.size(); ++i) {
        const std::string click = path + ".click" + std::to_string(i) + ".wav";
        // pad puts that many seconds of silence before the burst. The clicks are not shifted by
        // the lead-in, so a click at 0.3 s plays from 0.3 to 0.32 s, inside the 0.6 s lead-in.
        if (!run("timeout 20 sox -n -r 16000 -c 1 -b 16 " + click + " synth 0.02 whitenoise vol 0.9 pad " +
                 std::to_string(signal.clicks[i]) + " 2>/dev/null"))
            return false;
        clicks += " -v 1 " + click;
    }
    // The && chain stops at the first failing command, and later steps are not run.
    const bool ok =
        run("timeout 20 espeak-ng -s 150 -w " + speech +
            " 'Hello, this is a test call. One two three four five. The quick brown fox jumps over the lazy dog.'") &&
        // Lead-in of 0.6 s silence so that the first click stands alone.
        run("timeout 20 sox " + speech + " -r 16000 -c 1 -b 16 " + mix + " vol 0.3 pad 0.6 0 2>/dev/null") &&
        run("timeout 20 sox -n -r 16000 -c 1 -b 16 " + tone + " synth $(soxi -D " + mix + ") sine " +
            std::to_string(signal.toneHz) + " vol 0.2 fade 0 0 0 pad 0.6 0 trim 0 $(soxi -D " + mix +
            ") 2>/dev/null") &&
        // -v 1 per input: sox -m would otherwise scale each by 1/n.
        run("timeout 20 sox -m -v 1 " + mix + " -v 1 " + tone + clicks + " -b 16 " + path + " 2>/dev/null");
    // The intermediate files are removed whether or not a step failed.
    std::remove(speech.c_str());
    std::remove(tone.c_str());
    std::remove(mix.c_str());
    for (size_t i = 0; i < signal.clicks.size(); ++i)
        std::remove((path + ".click" + std::to_string(i) + ".wav").c_str());
    return ok;
}

double rmsLevel(const WavAudio &audio) {
    if (audio.samples.empty())
        return 0.0;
    double sum = 0.0;
    for (double s : audio.samples)
        sum += s * s;
    return std::sqrt(sum / double(audio.samples.size()));
}

double toneStrength(const WavAudio &audio, double hz) {
    // 50 ms blocks: 800 samples at 16 kHz. A rate below 20, or less than one block of audio, gives
    // 0. A trailing partial block is ignored.
    const size_t block = size_t(audio.rate / 20);
    if (block == 0 || audio.samples.size() < block)
        return 0.0;
    // Goertzel coefficient 2·cos(2π·hz/rate). For 1500 Hz at 16 kHz it is 2·cos(0.589), about
    // 1.663.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / audio.rate);
    double total = 0.0;
    size_t blocks = 0;
    for (size_t start = 0; start + block <= audio.samples.size(); start += block, ++blocks) {
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = start; i < start + block; ++i) {
            const double s0 = audio.samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // s1² + s2² − c·s1·s2 is the squared magnitude at hz. It is clamped at 0 against rounding
        // below zero, and divided by the block length so the result does not grow with the block.
        total += std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / double(block);
    }
    return total / double(blocks);
}

double firstBurst(const WavAudio &audio, double threshold, double from) {
    // 5 ms blocks: 80 samples at 16 kHz. A rate below 200 gives -1.
    const size_t block = size_t(audio.rate / 200);
    if (block == 0)
        return -1.0;
    // The search starts at sample from·rate and returns the start of a block, for example sample
    // 4800 at 16 kHz gives 0.3 s.
    for (size_t start = size_t(from * audio.rate); start + block <= audio.samples.size(); start += block) {
        double sum = 0.0;
        for (size_t i = start; i < start + block; ++i)
            sum += audio.samples[i] * audio.samples[i];
        if (std::sqrt(sum / double(block)) > threshold)
            return double(start) / audio.rate;
    }
    return -1.0;
}
