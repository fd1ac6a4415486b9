// One call on loopback, sender -> receiver, Speex wide band in 60 ms blocks: CPU per second of
// call, peak memory and one-way latency, for our audio sessions and for bare GStreamer pipelines
// of the same elements. Each variant runs in a child process of its own.
#include "MediaAddress.h"
#include "MyMIPAudioSession.h"
#include "SpeexFileParams.h"

#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int rate = 16000;
constexpr double callSeconds = 8.0;
constexpr double burstAt = 0.5;         // within each 1 s period of the input
constexpr double receiveLatency = 0.12; // jitter buffer 60 ms + one 60 ms mixer block, as the session sets

using Clock = std::chrono::steady_clock;

struct Figures {
    double cpuPercent = 0;
    double peakMb = 0;
    double latencyMs = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::vector<double> readU8Wav(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> samples;
    for (size_t i = 44; i < bytes.size(); ++i)
        samples.push_back((int(bytes[i]) - 128) / 128.0);
    return samples;
}

// Mean delay of each burst's onset in the recording behind its place in the input, past the first.
double burstDelay(const std::vector<double> &recording, double receiverStartsEarlier)
{
    std::vector<double> delays;
    size_t quiet = 0;
    for (size_t i = 0; i < recording.size(); ++i) {
        const bool loud = std::fabs(recording[i]) > 0.1;
        if (loud && quiet > size_t(rate / 5)) {
            const double inputTime = double(i) / rate - receiverStartsEarlier;
            const double sent = std::floor(inputTime - burstAt + 0.5) + burstAt;
            delays.push_back(inputTime - sent);
        }
        quiet = loud ? 0 : quiet + 1;
    }
    if (delays.size() < 2)
        return NAN;
    double sum = 0;
    for (size_t i = 1; i < delays.size(); ++i)
        sum += delays[i];
    return sum / double(delays.size() - 1);
}

// The same elements the session builds, one full-duplex side.
std::string barePipeline(uint16_t port, const std::string &input, const std::string &record, uint16_t peer)
{
    const std::string p = std::to_string(port);
    const std::string raw = "audio/x-raw,format=S16LE,channels=1,rate=16000";
    std::string d = "rtpbin name=rtp latency=60 "
        "filesrc location=" + input + " ! wavparse ! audioconvert ! audioresample ! " + raw + " ! clocksync ! "
        "audioconvert ! " + raw + " ! speexenc mode=wb quality=10 complexity=1 vad=true dtx=false ! "
        "rtpspeexpay pt=100 max-ptime=20000000 ! rtp.send_rtp_sink_0 "
        "rtp.send_rtp_src_0 ! multiudpsink name=rtpout sync=false async=false"
        + (peer ? " clients=127.0.0.1:" + std::to_string(peer) : std::string()) + " "
        "rtp.send_rtcp_src_0 ! multiudpsink sync=false async=false"
        + (peer ? " clients=127.0.0.1:" + std::to_string(peer + 1) : std::string()) + " "
        "udpsrc port=" + p + " caps=\"application/x-rtp,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=100\" "
        "! rtp.recv_rtp_sink_0 "
        "udpsrc port=" + std::to_string(port + 1) + " caps=application/x-rtcp ! rtp.recv_rtcp_sink_0 "
        "rtp. ! rtpspeexdepay ! speexdec ! audioconvert ! audioresample ! " + raw + " ! "
        "audiomixer force-live=true discont-wait=0 output-buffer-duration=60000000 latency=120000000 ! " + raw + " ! ";
    if (record.empty())
        return d + "audioconvert ! pulsesink latency-time=60000";
    return d + "audioconvert ! audio/x-raw,format=U8,channels=1,rate=16000 ! wavenc name=wav ! filesink async=false "
               "location=" + record + " pulsesink async=false";
}

// CPU and memory of the call so far, and where the sender's first burst
// landed in the receiver's recording.
Figures figuresOfCall(double cpuBefore, Clock::time_point receiverStart, Clock::time_point senderStart,
                      const std::string &record)
{
    Figures f;
    f.cpuPercent = 100 * (cpuSeconds() - cpuBefore) / callSeconds;
    f.peakMb = peakMb();
    const double head = std::chrono::duration<double>(senderStart - receiverStart).count();
    f.latencyMs = 1000 * (burstDelay(readU8Wav(record), head) + receiveLatency);
    return f;
}

Figures runSessions(const std::string &input, const std::string &record)
{
    auto receiver = std::make_unique<MyMIPAudioSession>();
    auto sender = std::make_unique<MyMIPAudioSession>();
    const auto receiveParams = speexFileParams(41000, input, record);
    const auto sendParams = speexFileParams(41002, input, "");
    const double cpuBefore = cpuSeconds();
    // Each timeline starts when its init returns (the pipeline has just gone to playing).
    const bool receiving = receiver->init(&receiveParams);
    const auto receiverStart = Clock::now();
    const bool sending = sender->init(&sendParams);
    const auto senderStart = Clock::now();
    if (!receiving || !sending) {
        std::cerr << receiver->getErrorString() << sender->getErrorString() << std::endl;
        std::exit(1);
    }
    receiver->addToAcceptList(*MediaAddress::fromText("127.0.0.1", 0));
    sender->addDestination(*MediaAddress::fromText("127.0.0.1", 41000));
    std::this_thread::sleep_for(std::chrono::duration<double>(callSeconds));
    receiver.reset();
    sender.reset();
    return figuresOfCall(cpuBefore, receiverStart, senderStart, record);
}

Figures runBare(const std::string &input, const std::string &record)
{
    gst_init(nullptr, nullptr);
    const double cpuBefore = cpuSeconds();
    GstElement *receiver = gst_parse_launch(barePipeline(41010, input, record, 0).c_str(), nullptr);
    gst_element_set_state(receiver, GST_STATE_PLAYING);
    const auto receiverStart = Clock::now();
    GstElement *sender = gst_parse_launch(barePipeline(41012, input, "", 41010).c_str(), nullptr);
    gst_element_set_state(sender, GST_STATE_PLAYING);
    const auto senderStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(callSeconds));
    GstElement *wav = gst_bin_get_by_name(GST_BIN(receiver), "wav");
    GstPad *wavIn = gst_element_get_static_pad(wav, "sink");
    gst_pad_send_event(wavIn, gst_event_new_eos());
    gst_object_unref(wavIn);
    gst_object_unref(wav);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (GstElement *pipeline : {receiver, sender}) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    return figuresOfCall(cpuBefore, receiverStart, senderStart, record);
}

Figures childFigures(const std::string &mode, const std::string &dir)
{
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe " + mode + " " + dir;
    FILE *child = popen(command.c_str(), "r");
    Figures f;
    if (!child || std::fscanf(child, "%lf %lf %lf", &f.cpuPercent, &f.peakMb, &f.latencyMs) != 3) {
        std::cerr << "benchmark child " << mode << " failed" << std::endl;
        std::exit(1);
    }
    pclose(child);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3) {
        const std::string dir = argv[2];
        const std::string mode = argv[1];
        const Figures f = mode == "--session" ? runSessions(dir + "/bursts.wav", dir + "/session.wav")
                                              : runBare(dir + "/bursts.wav", dir + "/bare.wav");
        std::printf("%.3f %.2f %.2f\n", f.cpuPercent, f.peakMb, f.latencyMs);
        return 0;
    }
    char pattern[] = "/tmp/media-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string pulse = std::string(MEDIA_SOURCE_DIR) + "/scripts/services/pulseaudio.sh";
    const std::string make = "sox -n -r 16000 -c 1 -b 16 " + dir + "/period.wav synth 0.5 sine 0 : synth 0.1 "
        "whitenoise vol 0.7 : synth 0.4 sine 0 && sox " + dir + "/period.wav " + dir + "/bursts.wav repeat 11";
    if (std::system(make.c_str()) != 0 || std::system(("timeout 30 " + pulse + " start " + dir + "/pulse >/dev/null").c_str()) != 0) {
        std::cerr << "cannot prepare the benchmark input or the sound server" << std::endl;
        return 1;
    }
    setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
    const Figures ours = childFigures("--session", dir);
    const Figures bare = childFigures("--bare", dir);
    std::system(("timeout 30 " + pulse + " stop " + dir + "/pulse").c_str());

    std::printf("one call, sender and receiver in one process, Speex wb 60 ms blocks, %.0f s\n", callSeconds);
    std::printf("%-28s %12s %12s %8s\n", "", "sessions", "bare gst", "ratio");
    std::printf("%-28s %12.2f %12.2f %8.2f\n", "CPU, % of one core", ours.cpuPercent, bare.cpuPercent,
                ours.cpuPercent / bare.cpuPercent);
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "peak memory (VmHWM), MB", ours.peakMb, bare.peakMb,
                ours.peakMb / bare.peakMb);
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "one-way latency, ms", ours.latencyMs, bare.latencyMs,
                ours.latencyMs / bare.latencyMs);
    return 0;
}
