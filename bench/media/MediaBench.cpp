// One call on loopback, Speex wide band in 60 ms blocks, both ends in
// processes of their own as in a call, for our audio session and for a bare
// GStreamer pipeline of the same elements:
//  - CPU: pairs of calls sending a WAV file both ways; each process times
//    the same window (after GStreamer is initialised, up to its teardown);
//  - mouth-to-ear delay: both ends capture and play as in a call, each on a
//    private PulseAudio server's null sinks: the sender captures "mic" and
//    plays into "spare", the receiver captures the quiet "room" and plays
//    into "speaker"; marks played into "mic" are timed on the monitors of
//    "mic" and "speaker" by the same recorder on one clock, so the figure
//    runs from the moment a sound reaches the sender's sound input to the
//    moment it leaves the receiver's sound server. Every mark heard within
//    the mark period counts with its delay, however late.
#include "BenchFigures.h"
#include "ChildProcess.h"
#include "Testbed.h"
#include "MediaAddress.h"
#include "MonitorRecorder.h"
#include "MyMIPAudioSession.h"
#include "SpeexFileParams.h"

#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string raw = "audio/x-raw,format=S16LE,channels=1,rate=16000";
constexpr double markLead = 4.0;    // s of silence before the first mark
constexpr double markPeriod = 1.0;  // s from one mark to the next

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

struct Usage {
    double cpu = 0;
    long switches = 0;
};

Usage usageNow()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// The elements our session builds for one full-duplex side, as a bare pipeline.
// input: a WAV file cut into 60 ms blocks paced by the clock, or "pulse" for the sound input.
std::string barePipeline(const std::string &input, int port, int peer)
{
    const std::string source = input == "pulse"
        ? "pulsesrc name=input latency-time=60000 ! audioconvert ! audioresample ! " + raw
        : "filesrc location=" + input + " ! wavparse ! audioconvert ! audioresample ! " + raw
            + " ! audiobuffersplit output-buffer-duration=3/50 ! clocksync";
    return "rtpbin name=rtp latency=60 " + source + " ! audioconvert ! " + raw
        + " ! speexenc mode=wb quality=10 complexity=1 vad=true dtx=false ! "
          "rtpspeexpay pt=100 max-ptime=20000000 ! rtp.send_rtp_sink_0 "
          "rtp.send_rtp_src_0 ! multiudpsink sync=false async=false clients=127.0.0.1:" + std::to_string(peer) + " "
          "rtp.send_rtcp_src_0 ! multiudpsink sync=false async=false clients=127.0.0.1:" + std::to_string(peer + 1)
        + " udpsrc port=" + std::to_string(port)
        + " caps=\"application/x-rtp,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=100\" "
          "! rtp.recv_rtp_sink_0 "
          "udpsrc port=" + std::to_string(port + 1) + " caps=application/x-rtcp ! rtp.recv_rtcp_sink_0 "
          "rtp. ! rtpspeexdepay ! speexdec ! audioconvert ! audioresample ! " + raw + " ! "
          "audiomixer force-live=true discont-wait=0 output-buffer-duration=60000000 latency=120000000 ! " + raw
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

// One side of a call for `callSeconds`; prints the CPU seconds and context
// switches of the window from set-up to just before teardown.
int runSide(const std::string &impl, const std::string &input, int port, int peer, double callSeconds)
{
    gst_init(nullptr, nullptr);
    const Usage before = usageNow();
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(callSeconds);
    if (impl == "session") {
        auto params = speexFileParams(static_cast<uint16_t>(port), input, "");
        params.useInputFile = input != "pulse";
        MyMIPAudioSession session;
        if (!session.init(&params)) {
            std::cerr << session.getErrorString() << std::endl;
            return 1;
        }
        session.addToAcceptList(*MediaAddress::fromText("127.0.0.1", 0));
        session.addDestination(*MediaAddress::fromText("127.0.0.1", static_cast<uint16_t>(peer)));
        std::this_thread::sleep_until(until);
        const Usage after = usageNow();
        std::printf("cpu %.4f switches %ld\n", after.cpu - before.cpu, after.switches - before.switches);
        return 0;
    }
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(barePipeline(input, port, peer).c_str(), &err);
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
    const Usage after = usageNow();
    std::printf("cpu %.4f switches %ld\n", after.cpu - before.cpu, after.switches - before.switches);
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

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Bench {
public:
    explicit Bench(std::string dir) : dir(std::move(dir)) {}
    ~Bench() { stopPulse(); }

    bool prepare()
    {
        // Speech-like input: 100 ms noise bursts in silence (a steady tone turns into comfort noise).
        const std::string talk = "sox -n -r 16000 -c 1 -b 16 " + dir + "/period.wav synth 0.5 sine 0 : synth 0.1 "
            "whitenoise vol 0.7 : synth 0.4 sine 0 && sox " + dir + "/period.wav " + dir + "/talk.wav repeat 24";
        // Marks: 150 ms noise bursts, one per second, after a lead-in of silence in which both ends settle.
        const std::string marks = "sox -n -r 16000 -c 1 -b 16 " + dir + "/mark.wav synth 0.15 whitenoise vol 0.7 : "
            "synth 0.85 sine 0 && sox " + dir + "/mark.wav " + dir + "/marks.wav repeat 7 && sox -n -r 16000 -c 1 "
            "-b 16 " + dir + "/lead.wav synth " + std::to_string(markLead) + " sine 0 && sox " + dir + "/lead.wav "
            + dir + "/marks.wav " + dir + "/markrun.wav";
        if (std::system((talk + " && " + marks).c_str()) != 0) {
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

    // CPU seconds (both ends together) and context switches of one call.
    Usage callUsage(const std::string &impl, double callSeconds)
    {
        setenv("PULSE_SINK", "null", 1);
        unsetenv("PULSE_SOURCE");
        const int a = freePortPair(), b = freePortPair();
        const std::string input = dir + "/talk.wav";
        auto logA = log(impl + "-cpu-a"), logB = log(impl + "-cpu-b");
        {
            testbed::ChildProcess sideA(side(impl, input, a, b, callSeconds), logA);
            testbed::ChildProcess sideB(side(impl, input, b, a, callSeconds), logB);
            if (sideA.wait() != 0 || sideB.wait() != 0)
                throw std::runtime_error("a side of the " + impl + " call failed, see " + logA + " and " + logB);
        }
        const Usage ua = usageFromLog(logA), ub = usageFromLog(logB);
        return {ua.cpu + ub.cpu, ua.switches + ub.switches};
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
            testbed::ChildProcess sender(side(impl, "pulse", a, b, callSeconds), logA);
            // The listener's microphone hears a quiet room; its sound input's clock paces it, as in a call.
            setenv("PULSE_SOURCE", "room.monitor", 1);
            setenv("PULSE_SINK", "speaker", 1);
            testbed::ChildProcess receiver(side(impl, "pulse", b, a, callSeconds), logB);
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

    std::vector<std::string> side(const std::string &impl, const std::string &input, int port, int peer,
                                  double callSeconds) const
    {
        return {self(), "--side", impl, input, std::to_string(port), std::to_string(peer),
                std::to_string(callSeconds)};
    }

    std::string log(const std::string &name) { return dir + "/" + name + "-" + std::to_string(++logs) + ".log"; }

    static Usage usageFromLog(const std::string &path)
    {
        Usage u;
        std::istringstream in(readFile(path));
        std::string word;
        while (in >> word) {
            if (word == "cpu")
                in >> u.cpu;
            else if (word == "switches")
                in >> u.switches;
        }
        return u;
    }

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
    if (argc == 7 && std::string(argv[1]) == "--side")
        return runSide(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atof(argv[6]));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double callSeconds = argc > 2 ? std::atof(argv[2]) : 20.0;

    // Under the build's run folder, where scripts/bench.sh finds a sound server left behind.
    std::filesystem::create_directories(testbed::runDir());
    std::string pattern = testbed::runDir() + "/media-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    try {
        Bench bench(dir);
        if (!bench.prepare())
            return 1;
        std::vector<double> ratios, sessionCpu, bareCpu, sessionSwitches, bareSwitches;
        for (int i = 0; i < runs; ++i) {
            // Alternate which goes first, so a drift of the machine's load hits both alike.
            const bool sessionFirst = i % 2 == 0;
            const Usage first = bench.callUsage(sessionFirst ? "session" : "bare", callSeconds);
            const Usage second = bench.callUsage(sessionFirst ? "bare" : "session", callSeconds);
            const Usage &ours = sessionFirst ? first : second, &bare = sessionFirst ? second : first;
            sessionCpu.push_back(100 * ours.cpu / callSeconds);
            bareCpu.push_back(100 * bare.cpu / callSeconds);
            sessionSwitches.push_back(ours.switches / callSeconds);
            bareSwitches.push_back(bare.switches / callSeconds);
            ratios.push_back(ours.cpu / bare.cpu);
        }
        std::printf("calls of %.0f s, both ends together, WAV file sent both ways in 60 ms blocks\n", callSeconds);
        printFigure("media.call_cpu.session", sessionCpu, "%core");
        printFigure("media.call_cpu.bare", bareCpu, "%core");
        printFigure("media.call_cpu.ratio", ratios, "x", "<=1.05");
        printFigure("media.call_wakeups.session", sessionSwitches, "/s");
        printFigure("media.call_wakeups.bare", bareSwitches, "/s");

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
