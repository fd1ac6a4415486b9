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
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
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

// Seconds from the start of `samples` (16 kHz) to the first loud one; none when all are quiet.
std::optional<double> firstSoundSeconds(const std::vector<int16_t> &samples)
{
    const auto loud = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > 2000; });
    if (loud == samples.end())
        return std::nullopt;
    return double(loud - samples.begin()) / 16000;
}

// Silence to send, for a receiver that only listens (a WAV input loops).
std::string quietWav()
{
    const std::string quiet = workDir() + "/quiet.wav";
    if (fileSize(quiet) == 0 && std::system(("sox -n -r 16000 -c 1 -b 16 " + quiet + " synth 2 sine 0").c_str()) != 0)
        ADD_FAILURE() << "sox cannot write " << quiet;
    return quiet;
}

// What a null sink plays, recorded from its monitor into a raw file. Silence
// played at a low latency keeps the sink rendering in small steps, as a sound
// card does: a null sink nothing plays into renders seconds ahead, and its
// monitor lags as much.
class MonitorRecording {
public:
    MonitorRecording(const NullSink &sink, const std::string &file)
        : silence("exec timeout 30 pacat --raw --latency-msec=20 --format=s16le --rate=16000 --channels=1 -d "
              + sink.name + " < /dev/zero"),
          recorder("exec timeout 30 parec -d " + sink.name + ".monitor --raw --format=s16le --rate=16000 --channels=1 > "
              + file),
          file(file)
    {
        for (int i = 0; i < 100 && fileSize(file) < 16000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool started() const { return silence.ok() && recorder.ok() && fileSize(file) >= 16000; }
    // Ends the recording and hands its samples over; the file goes.
    std::vector<int16_t> finish()
    {
        recorder.stop();
        const auto samples = readRaw(file);
        std::remove(file.c_str());
        return samples;
    }

private:
    Background silence;
    Background recorder;
    const std::string file;
};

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
    const std::string heard = workDir() + "/streams-heard-" + tag + ".raw";
    const uint16_t port = freeEvenPort();
    std::string error;
    auto receiver = playingSession(ear.name, port, quietWav(), error);
    ASSERT_TRUE(receiver) << error;

    MonitorRecording recorder(ear, heard);
    ASSERT_TRUE(recorder.started()) << "the speaker's monitor is not being recorded";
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
    const auto samples = recorder.finish();
    receiver.reset();

    // Seconds from the first sound heard.
    const auto firstSound = firstSoundSeconds(samples);
    ASSERT_TRUE(firstSound) << "nothing was heard";
    const double t0 = *firstSound;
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

namespace {

// The lines of a `pactl list short` table, split into columns.
std::vector<std::vector<std::string>> pactlTable(const std::string &what)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(shell("timeout 10 pactl list short " + what));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream columns(line);
        rows.emplace_back(std::istream_iterator<std::string>(columns), std::istream_iterator<std::string>());
    }
    return rows;
}

// Playback streams this test process has open on `sink` right now.
size_t soundStreamsOn(const NullSink &sink)
{
    std::string sinkIndex;
    for (const auto &row : pactlTable("sinks"))
        if (row.size() > 1 && row[1] == sink.name)
            sinkIndex = row[0];
    std::vector<std::string> ourClients;
    for (const auto &row : pactlTable("clients"))
        if (row.size() > 2 && row[2] == program_invocation_short_name)
            ourClients.push_back(row[0]);
    const auto rows = pactlTable("sink-inputs");
    return size_t(std::count_if(rows.begin(), rows.end(), [&](const std::vector<std::string> &row) {
        return row.size() > 2 && row[1] == sinkIndex
            && std::find(ourClients.begin(), ourClients.end(), row[2]) != ourClients.end();
    }));
}

// Waits up to `seconds` for `sink` to hold `count` playback streams; the last count seen.
size_t awaitSoundStreams(const NullSink &sink, size_t count, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t seen = soundStreamsOn(sink);
    while (seen != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        seen = soundStreamsOn(sink);
    }
    return seen;
}

// A peer's stream that ends with an RTCP BYE: this phone's own session, sending a file.
class ByePeer {
public:
    ByePeer(uint16_t to, std::string &error)
    {
        const auto params = speexFileParams(freeEvenPort(), speechWav(16000), "");
        if (!session.init(&params) || !session.addDestination(*MediaAddress::fromText("127.0.0.1", to)))
            error = session.getErrorString();
    }

private:
    ImplementationMyMIPAudioSession session;
};

struct StreamEnd {
    const char *name;
    bool saysBye;       // else it falls silent, as a peer that restarts does
    int releaseSeconds; // the RTP session's time-out for it, and a report interval
};

class EndedStreams : public ::testing::TestWithParam<StreamEnd> {};

} // namespace

// A peer that starts its stream again and again (a new SSRC each time, as
// after a restart or some holds) leaves no sound output behind: an ended
// stream's branch is released once the RTP session has seen it end, and the
// call keeps the one sound output it opened at the start, on which the next
// stream plays.
TEST_P(EndedStreams, LeaveOnlyTheCallsSoundOutputOpen)
{
    const StreamEnd &c = GetParam();
    const std::string tag = std::to_string(getpid()) + "-" + c.name;
    NullSink ear("ended-ear-" + tag);
    ASSERT_TRUE(ear.ok()) << "cannot add a null sink to the sound server";
    const std::string heard = workDir() + "/ended-heard-" + tag + ".raw";
    const uint16_t port = freeEvenPort();
    std::string error;
    auto receiver = playingSession(ear.name, port, quietWav(), error);
    ASSERT_TRUE(receiver) << error;

    for (int restart = 0; restart < 3; ++restart) {
        std::unique_ptr<ByePeer> byePeer;
        std::unique_ptr<GstRunner> silentPeer;
        if (c.saysBye)
            byePeer = std::make_unique<ByePeer>(port, error);
        else
            silentPeer = std::make_unique<GstRunner>(toneSender(440, port));
        ASSERT_TRUE(error.empty()) << error;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    EXPECT_EQ(awaitSoundStreams(ear, 1, c.releaseSeconds), 1u) << "sound outputs of ended streams stay open";

    MonitorRecording recorder(ear, heard);
    ASSERT_TRUE(recorder.started()) << "the speaker's monitor is not being recorded";
    {
        GstRunner next(toneSender(1000, port));
        ASSERT_TRUE(next.ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        EXPECT_EQ(soundStreamsOn(ear), 1u) << "the next stream opened a sound output of its own";
    }
    const auto samples = recorder.finish();
    receiver.reset();
    const auto firstSound = firstSoundSeconds(samples);
    ASSERT_TRUE(firstSound) << "the next stream was not heard";
    const double t0 = *firstSound;
    std::string profile;
    for (double t = t0; t < t0 + 3; t += 0.1)
        profile += std::to_string(int(toneAmplitude(samples, 16000, 1000, t, t + 0.1))) + " ";
    // Heard is judged per 100 ms: a realignment of the output under load
    // shifts the tone's phase, which cancels a long window against itself
    // (the timing tests above pin continuity).
    std::vector<double> tenths;
    for (double t = t0 + 0.2; t < t0 + 1.7; t += 0.1)
        tenths.push_back(toneAmplitude(samples, 16000, 1000, t, t + 0.1));
    std::nth_element(tenths.begin(), tenths.begin() + tenths.size() / 2, tenths.end());
    EXPECT_GT(tenths[tenths.size() / 2], 3000) << "the next stream was not heard: " << profile;
}

// The session's time-out for a silent stream is five report intervals of at least 5 s.
INSTANTIATE_TEST_SUITE_P(Ending, EndedStreams,
    ::testing::Values(StreamEnd{"WithBye", true, 15}, StreamEnd{"BySilence", false, 45}),
    [](const auto &info) { return std::string(info.param.name); });
