// One call on loopback, Speex wide band in 60 ms blocks, both ends in
// processes of their own as in a call, for our audio session and for a bare
// GStreamer pipeline of the same elements: the mouth-to-ear delay. Both ends
// capture and play as in a call, each on a private PulseAudio server's null
// sinks: the sender captures "mic" and plays into "spare", the receiver
// captures the quiet "room" and plays into "speaker"; marks played into
// "mic" are timed on the monitors of "mic" and "speaker" by the same
// recorder on one clock, so the figure runs from the moment a sound reaches
// the sender's sound input to the moment it leaves the receiver's sound
// server. Every mark heard within the mark period counts with its delay,
// however late.
#include "BenchFigures.h"
#include "ChildProcess.h"
#include "Testbed.h"
#include "MediaAddress.h"
#include "MonitorRecorder.h"
#include "MyMIPAudioSession.h"
#include "SpeexFileParams.h"

#include <gst/gst.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string raw = "audio/x-raw,format=S16LE,channels=1,rate=16000";
constexpr double markLead = 4.0;    // s of silence before the first mark
constexpr double markPeriod = 1.0;  // s from one mark to the next

// The elements our session builds for one full-duplex side, as a bare pipeline.
std::string barePipeline(int port, int peer)
{
    return "rtpbin name=rtp latency=40 pulsesrc name=input latency-time=60000 ! audioconvert ! audioresample ! "
        + raw + " ! audioconvert ! " + raw
        + " ! speexenc mode=wb quality=10 complexity=1 vad=true dtx=false ! "
          "rtpspeexpay pt=100 max-ptime=20000000 ! rtp.send_rtp_sink_0 "
          "rtp.send_rtp_src_0 ! multiudpsink sync=false async=false clients=127.0.0.1:" + std::to_string(peer) + " "
          "rtp.send_rtcp_src_0 ! multiudpsink sync=false async=false clients=127.0.0.1:" + std::to_string(peer + 1)
        + " udpsrc port=" + std::to_string(port)
        + " caps=\"application/x-rtp,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=100\" "
          "! rtp.recv_rtp_sink_0 "
          "udpsrc port=" + std::to_string(port + 1) + " caps=application/x-rtcp ! rtp.recv_rtcp_sink_0 "
          "rtp. ! rtpspeexdepay ! speexdec ! audioconvert ! audioresample ! " + raw
        + " ! audioconvert ! pulsesink latency-time=60000";
}

// Like the session, the reference fixes its base time before it starts: a
// live mixer started without it races ahead and drops what it receives.
void fixBaseTime(GstElement *pipeline)
{
    GstClock *clock = gst_pipeline_get_pipeline_clock(GST_PIPELINE(pipeline));
    GstClockTime base = gst_clock_get_time(clock);
    gst_object_unref(clock);
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, base);
    GstIterator *children = gst_bin_iterate_recurse(GST_BIN(pipeline));
    gst_iterator_foreach(
        children,
        [](const GValue *child, gpointer time) {
            gst_element_set_base_time(GST_ELEMENT(g_value_get_object(child)), *static_cast<GstClockTime *>(time));
        },
        &base);
    gst_iterator_free(children);
}

// One side of a call for `callSeconds`, capturing the sound input.
int runSide(const std::string &impl, int port, int peer, double callSeconds)
{
    gst_init(nullptr, nullptr);
    const auto until = Clock::now() + std::chrono::duration<double>(callSeconds);
    if (impl == "session") {
        auto params = speexFileParams(static_cast<uint16_t>(port), "", "");
        params.useInputFile = false;
        MyMIPAudioSession session;
        if (!session.init(&params)) {
            std::cerr << session.getErrorString() << std::endl;
            return 1;
        }
        session.addToAcceptList(*MediaAddress::fromText("127.0.0.1", 0));
        session.addDestination(*MediaAddress::fromText("127.0.0.1", static_cast<uint16_t>(peer)));
        std::this_thread::sleep_until(until);
        return 0;
    }
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(barePipeline(port, peer).c_str(), &err);
    if (pipeline) {
        // Like the session: the sound input's clock where it offers one, else the system clock. Left to
        // choose, the pipeline takes the sound output's, which stands still until it plays: the base time
        // fixed below is then so far off that the mixer drops everything it receives.
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "input");
        GstClock *clock = source ? gst_element_provide_clock(source) : nullptr;
        if (source)
            gst_object_unref(source);
        if (!clock)
            clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
        gst_object_unref(clock);
    }
    if (pipeline)
        fixBaseTime(pipeline);
    if (!pipeline || gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::cerr << "bare pipeline: " << (err ? err->message : "cannot start") << std::endl;
        return 1;
    }
    std::this_thread::sleep_until(until);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return 0;
}

bool udpFree(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// An even port whose next port is free too, for RTP and RTCP.
int freePortPair()
{
    static int next = 42000 + 2 * (getpid() % 1000);
    for (int tries = 0; tries < 2000; ++tries, next += 2) {
        if (next > 64000)
            next = 42000;
        if (udpFree(next) && udpFree(next + 1)) {
            next += 2;
            return next - 2;
        }
    }
    throw std::runtime_error("no free UDP port pair");
}

std::string self()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

class Bench {
public:
    explicit Bench(std::string dir) : dir(std::move(dir)) {}
    ~Bench() { stopPulse(); }

    bool prepare()
    {
        // Marks: 150 ms noise bursts, one per second, after a lead-in of silence in which both ends settle.
        const std::string marks = "sox -n -r 16000 -c 1 -b 16 " + dir + "/mark.wav synth 0.15 whitenoise vol 0.7 : "
            "synth 0.85 sine 0 && sox " + dir + "/mark.wav " + dir + "/marks.wav repeat 7 && sox -n -r 16000 -c 1 "
            "-b 16 " + dir + "/lead.wav synth " + std::to_string(markLead) + " sine 0 && sox " + dir + "/lead.wav "
            + dir + "/marks.wav " + dir + "/markrun.wav";
        if (std::system(marks.c_str()) != 0) {
            std::cerr << "cannot make the benchmark input with sox" << std::endl;
            return false;
        }
        pulseDir = dir + "/pulse";
        if (std::system(("timeout 30 " + pulseScript() + " start " + pulseDir + " >/dev/null").c_str()) != 0) {
            std::cerr << "cannot start the private sound server" << std::endl;
            return false;
        }
        pulseStarted = true;
        setenv("PULSE_SERVER", ("unix:" + pulseDir + "/native").c_str(), 1);
        for (const char *sink : {"mic", "speaker", "spare", "room"}) {
            const std::string load = std::string("timeout 10 pactl load-module module-null-sink sink_name=") + sink
                + " rate=16000 channels=1 >/dev/null";
            if (std::system(load.c_str()) != 0) {
                std::cerr << "cannot add the null sink " << sink << std::endl;
                return false;
            }
        }
        return true;
    }

    // Mouth-to-ear delays of the marks of one call that were heard, late ones included.
    struct CallDelays {
        std::vector<double> ms;
        size_t marks = 0;
    };
    CallDelays callDelays(const std::string &impl)
    {
        const int a = freePortPair(), b = freePortPair();
        const double callSeconds = markLead + 10;
        MonitorRecorder mouth("mic.monitor"), ear("speaker.monitor");
        if (!mouth.start() || !ear.start())
            throw std::runtime_error("cannot record the null sinks' monitors with parec");
        auto logA = log(impl + "-delay-a"), logB = log(impl + "-delay-b"), logPlay = log(impl + "-play");
        {
            setenv("PULSE_SOURCE", "mic.monitor", 1);
            setenv("PULSE_SINK", "spare", 1);
            testbed::ChildProcess sender(side(impl, a, b, callSeconds), logA);
            // The listener's microphone hears a quiet room; its sound input's clock paces it, as in a call.
            setenv("PULSE_SOURCE", "room.monitor", 1);
            setenv("PULSE_SINK", "speaker", 1);
            testbed::ChildProcess receiver(side(impl, b, a, callSeconds), logB);
            testbed::ChildProcess play({"/usr/bin/timeout", "20", "paplay", "-d", "mic", dir + "/markrun.wav"}, logPlay);
            if (play.wait() != 0 || sender.wait() != 0 || receiver.wait() != 0)
                throw std::runtime_error("the " + impl + " call failed, see " + logA + ", " + logB + " and " + logPlay);
        }
        mouth.stop();
        ear.stop();
        const std::vector<double> spoken = mouth.onsets(), heard = ear.onsets();
        if (spoken.size() < 8)
            throw std::runtime_error("only " + std::to_string(spoken.size()) + " of 8 marks reached the sound input");
        CallDelays delays;
        delays.marks = spoken.size();
        for (double t0 : spoken) {
            for (double t : heard) {
                if (t >= t0 && t < t0 + markPeriod) {
                    delays.ms.push_back((t - t0) * 1000);
                    break;
                }
            }
        }
        return delays;
    }

private:
    static std::string pulseScript() { return std::string(MEDIA_SOURCE_DIR) + "/scripts/services/pulseaudio.sh"; }

    std::vector<std::string> side(const std::string &impl, int port, int peer, double callSeconds) const
    {
        return {self(), "--side", impl, std::to_string(port), std::to_string(peer), std::to_string(callSeconds)};
    }

    std::string log(const std::string &name) { return dir + "/" + name + "-" + std::to_string(++logs) + ".log"; }

    void stopPulse()
    {
        if (pulseStarted)
            std::system(("timeout 30 " + pulseScript() + " stop " + pulseDir).c_str());
        pulseStarted = false;
    }

    std::string dir;
    std::string pulseDir;
    bool pulseStarted = false;
    int logs = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::string(argv[1]) == "--side")
        return runSide(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // Under the build's run folder, where scripts/bench.sh finds a sound server left behind.
    std::filesystem::create_directories(testbed::runDir());
    std::string pattern = testbed::runDir() + "/media-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    try {
        Bench bench(dir);
        if (!bench.prepare())
            return 1;
        bool measured = true;
        for (const std::string impl : {"session", "bare"}) {
            std::vector<double> delay, heard;
            for (int i = 0; i < runs; ++i) {
                const auto call = bench.callDelays(impl);
                delay.insert(delay.end(), call.ms.begin(), call.ms.end());
                heard.push_back(100.0 * call.ms.size() / call.marks);
            }
            std::printf("mouth-to-ear delay, %s: every heard mark of %d calls, sound input to sound server output; "
                        "marks heard per call\n", impl.c_str(), runs);
            printFigure("media.mouth_to_ear." + impl, delay, "ms", "<=120");
            printFigure("media.marks_heard." + impl, heard, "%", "min>=100");
            measured = measured && !delay.empty();
        }
        if (!measured) {
            std::cerr << "media benchmark: no call heard a mark, so there is no delay to report" << std::endl;
            return 1;
        }
    } catch (const std::exception &e) {
        std::cerr << "media benchmark failed: " << e.what() << std::endl;
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
