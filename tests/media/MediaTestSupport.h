#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A WAV file as the recorder writes it (or any PCM WAV): format fields and samples as -1..1.
struct WavContents {
    bool valid = false;
    int format = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<double> samples;
};
WavContents readWav(const std::string &path);

double rms(const std::vector<double> &samples);
// The highest rms over consecutive blocks of the given length: shows a short burst the overall rms hides.
double loudestBlockRms(const std::vector<double> &samples, size_t blockSamples);
// Frequency (Hz) of the strongest spectral line, DC excluded.
double dominantFrequency(const std::vector<double> &samples, int rate);
// Energy per 500 Hz band up to maxHz, normalised to sum 1.
std::vector<double> bandProfile(const std::vector<double> &samples, int rate, int maxHz);
double correlation(const std::vector<double> &a, const std::vector<double> &b);

// Entries of a directory (such as /proc/self/task), "." and ".." left out.
int entriesIn(const char *directory);
// File descriptors open in this process right now.
int openDescriptors();

// An even port whose pair (port, port + 1) is free on loopback right now.
uint16_t freeEvenPort();

// Directory for the test's files, made on first use.
std::string workDir();
// Speech with a 1 kHz tone in it, mono at the given rate; made once with espeak-ng and sox, the same
// every time (sox's dither is seeded).
std::string speechWav(int rate);

// A UDP socket bound on 127.0.0.1 that collects what arrives.
class UdpCollector {
public:
    explicit UdpCollector(uint16_t port);
    ~UdpCollector();
    // Every datagram received within the given time.
    std::vector<std::vector<uint8_t>> collect(int milliseconds);

private:
    int fd = -1;
};

// A GStreamer pipeline running for the test (a sender), stopped on destruction.
class GstRunner {
public:
    explicit GstRunner(const std::string &description);
    ~GstRunner();
    bool ok() const { return pipeline != nullptr; }

private:
    GstElement *pipeline = nullptr;
};

// Sends RTP packets of noise with a given payload type from 127.0.0.1, every 20 ms, until destroyed.
class RawRtpSender {
public:
    RawRtpSender(uint16_t port, uint8_t payloadType);
    ~RawRtpSender();

private:
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Keeps the test process's stdout/stderr, for console-line checks.
std::string runAndCapture(bool stderrToo, const std::function<void()> &work);
