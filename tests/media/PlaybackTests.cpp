#include "MediaTestSupport.h"
#include "MyMIPAudioSession.h"
#include "SpeexFileParams.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

std::string shell(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (fgets(chunk, sizeof chunk, pipe))
            out += chunk;
        pclose(pipe);
    }
    return out;
}

// A null sink of the test's own, so tests running beside it cannot play into it.
class NullSink {
public:
    explicit NullSink(const std::string &name) : name(name)
    {
        module = std::atoi(shell("timeout 10 pactl load-module module-null-sink sink_name=" + name
            + " rate=16000 channels=1").c_str());
    }
    ~NullSink()
    {
        if (module > 0)
            shell("timeout 10 pactl unload-module " + std::to_string(module));
    }
    bool ok() const { return module > 0; }
    const std::string name;

private:
    int module = 0;
};

// A shell command in the background, ended by its process id.
class Background {
public:
    explicit Background(const std::string &command)
    {
        const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
            pid = -1;
    }
    ~Background() { stop(); }
    bool ok() const { return pid > 0; }
    int wait()
    {
        int status = -1;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

std::vector<int16_t> readRaw(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy(bytes.data(), bytes.data() + samples.size() * 2, reinterpret_cast<char *>(samples.data()));
    return samples;
}

// Longest run of exact zeros between the first and the last loud sample: what a sound server plays
// while the session writes nothing.
double longestSilenceSeconds(const std::vector<int16_t> &samples, int rate)
{
    auto loud = [](int16_t s) { return s > 2000 || s < -2000; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    size_t run = 0, longest = 0;
    for (auto it = first; it < last; ++it) {
        run = *it == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / rate;
}

// A session on `port` that sends the WAV file `input` and plays what 127.0.0.1 sends it on `sink`.
std::unique_ptr<ImplementationMyMIPAudioSession> playingSession(const std::string &sink, uint16_t port,
                                                                const std::string &input, std::string &error)
{
    const char *oldSink = getenv("PULSE_SINK");
    const std::string keptSink = oldSink ? oldSink : "";
    setenv("PULSE_SINK", sink.c_str(), 1);
    auto session = std::make_unique<ImplementationMyMIPAudioSession>();
    const auto params = speexFileParams(port, input, "");
    const bool started = session->init(&params);
    oldSink ? setenv("PULSE_SINK", keptSink.c_str(), 1) : unsetenv("PULSE_SINK");
    if (!started || !session->addToAcceptList(*MediaAddress::fromText("127.0.0.1", 0))) {
        error = session->getErrorString();
        return nullptr;
    }
    return session;
}

class LivePacedSender : public ::testing::TestWithParam<int> {};

} // namespace

// The sender is paced by a sound input and starts after the receiver has been mixing silence for a
// while, as in a call: the receiver's sound output must play what arrives without dropping out,
// whether the peer sends its packets in bursts of one capture block (as this phone does) or one
// every 20 ms (as most phones do).
TEST_P(LivePacedSender, SpeechPlaysWithoutDropouts)
{
    const int captureMs = GetParam();
    const std::string tag = std::to_string(getpid());
    NullSink mic("playback-mic-" + tag), ear("playback-ear-" + tag);
    ASSERT_TRUE(mic.ok() && ear.ok()) << "cannot add null sinks to the sound server";
    const std::string dir = workDir();
    const std::string speech = dir + "/live-speech.wav", quiet = dir + "/live-quiet.wav";
    const std::string heard = dir + "/live-heard-" + tag + ".raw";
    ASSERT_EQ(std::system(("sox " + speechWav(16000) + " " + speech + " trim 0 4 repeat 1 && sox -n -r 16000 -c 1 -b 16 "
                              + quiet + " synth 16 sine 0").c_str()),
              0);

    const uint16_t port = freeEvenPort();
    std::string error;
    auto receiver = playingSession(ear.name, port, quiet, error);
    ASSERT_TRUE(receiver) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    Background recorder("exec timeout 30 parec -d " + ear.name
        + ".monitor --raw --format=s16le --rate=16000 --channels=1 > " + heard);
    GstRunner sender("pulsesrc device=" + mic.name + ".monitor latency-time=" + std::to_string(captureMs * 1000)
        + " ! audioconvert ! audioresample "
        "! audio/x-raw,format=S16LE,rate=16000,channels=1 ! speexenc mode=wb ! rtpspeexpay pt=100 "
        "! udpsink host=127.0.0.1 sync=false async=false port=" + std::to_string(port));
    ASSERT_TRUE(sender.ok());
    Background speaker("exec timeout 20 paplay -d " + mic.name + " " + speech);
    ASSERT_TRUE(recorder.ok() && speaker.ok());
    EXPECT_EQ(speaker.wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recorder.stop();
    receiver.reset();

    const auto samples = readRaw(heard);
    std::remove(heard.c_str());
    ASSERT_GT(samples.size(), 6u * 16000) << "the speaker's monitor was not recorded";
    EXPECT_LT(longestSilenceSeconds(samples, 16000), 0.3);
}

INSTANTIATE_TEST_SUITE_P(CaptureBlockMs, LivePacedSender, ::testing::Values(60, 20),
    [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "ms"; });

namespace {

// Amplitude of the `hz` component of samples [from, to) seconds (Goertzel).
double toneAmplitude(const std::vector<int16_t> &samples, int rate, double hz, double from, double to)
{
    const size_t begin = std::min(samples.size(), size_t(from * rate));
    const size_t end = std::min(samples.size(), size_t(to * rate));
    if (end <= begin)
        return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(end - begin);
}

uintmax_t fileSize(const std::string &path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// A stream of its own (a random SSRC) unless `ssrc` names one, sent from
// `from` (any port when 0): a peer goes on from the same address.
std::string toneSender(int hz, uint16_t port, unsigned ssrc = 0, uint16_t from = 0)
{
    return "audiotestsrc is-live=true wave=sine volume=0.3 freq=" + std::to_string(hz)
        + " ! audio/x-raw,format=S16LE,rate=16000,channels=1 ! speexenc mode=wb ! rtpspeexpay pt=100 "
        + (ssrc ? "ssrc=" + std::to_string(ssrc) + " " : std::string())
        + "! udpsink host=127.0.0.1 sync=false async=false port=" + std::to_string(port)
        + (from ? " bind-port=" + std::to_string(from) : std::string());
}

struct StreamsCase {
    const char *name;
    bool firstStopsBeforeTheSecond; // else two peers talk at once
    int pauseMs;                    // between the first's end and the second's start
    bool sameStream;                // the second goes on with the first's SSRC, as after a hold
};

class MediaStreams : public ::testing::TestWithParam<StreamsCase> {};

} // namespace

// A session hears every stream sent to it: a peer that starts a new stream
// after its first one stopped, a peer that resumes its stream after a hold,
// and two peers talking at the same time.
TEST_P(MediaStreams, EveryStreamIsHeardOnTheSoundOutput)
{
    const StreamsCase &c = GetParam();
    const std::string tag = std::to_string(getpid()) + "-" + c.name;
    NullSink ear("streams-ear-" + std::to_string(getpid()));
    ASSERT_TRUE(ear.ok()) << "cannot add a null sink to the sound server";
    const std::string dir = workDir();
    const std::string quiet = dir + "/streams-quiet.wav", heard = dir + "/streams-heard-" + tag + ".raw";
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 " + quiet + " synth 12 sine 0").c_str()), 0);

    const uint16_t port = freeEvenPort();
    std::string error;
    auto receiver = playingSession(ear.name, port, quiet, error);
    ASSERT_TRUE(receiver) << error;

    // Silence played at a low latency keeps the sink rendering in small steps, as a sound card
    // does: a null sink nothing plays into renders seconds ahead, and its monitor lags as much.
    Background silence("exec timeout 30 pacat --raw --latency-msec=20 --format=s16le --rate=16000 --channels=1 -d "
        + ear.name + " < /dev/zero");
    Background recorder("exec timeout 30 parec -d " + ear.name
        + ".monitor --raw --format=s16le --rate=16000 --channels=1 > " + heard);
    ASSERT_TRUE(silence.ok() && recorder.ok());
    for (int i = 0; i < 100 && fileSize(heard) < 16000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(fileSize(heard), 16000u) << "the speaker's monitor is not being recorded";
    const unsigned ssrc = c.sameStream ? 0x5157u : 0u;
    const uint16_t from = c.sameStream ? freeEvenPort() : 0;
    auto first = std::make_unique<GstRunner>(toneSender(440, port, ssrc, from));
    ASSERT_TRUE(first->ok());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (c.firstStopsBeforeTheSecond)
        first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    GstRunner second(toneSender(1000, port, ssrc, from));
    ASSERT_TRUE(second.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    recorder.stop();
    receiver.reset();

    const auto samples = readRaw(heard);
    std::remove(heard.c_str());
    // Seconds from the first sound heard.
    const auto loudSample = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > 2000; });
    ASSERT_NE(loudSample, samples.end()) << "nothing was heard";
    const double t0 = double(loudSample - samples.begin()) / 16000;
    const double t1 = t0 + c.pauseMs / 1000.0; // the same for the second stream
    ASSERT_GT(samples.size(), size_t((t1 + 5.0) * 16000)) << "the recording ended early; first sound at " << t0;
    // A tone of volume 0.3 comes out at an amplitude near 10 000; an absent one near 0.
    const double loud = 3000, absent = 500;
    EXPECT_GT(toneAmplitude(samples, 16000, 440, t0 + 0.5, t0 + 2.5), loud) << "the first stream was not heard";
    EXPECT_GT(toneAmplitude(samples, 16000, 1000, t1 + 4.0, t1 + 5.0), loud) << "the second stream was not heard";
    if (c.firstStopsBeforeTheSecond)
        EXPECT_LT(toneAmplitude(samples, 16000, 440, t1 + 4.0, t1 + 5.0), absent);
    else
        EXPECT_GT(toneAmplitude(samples, 16000, 440, t0 + 4.0, t0 + 5.0), loud) << "the first stream went quiet";
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaStreams,
    ::testing::Values(StreamsCase{"OneAfterTheOther", true, 0, false}, StreamsCase{"ResumedAfterAHold", true, 2000, true},
        StreamsCase{"AtTheSameTime", false, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });
