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
#include <cstdint>
#include <cstdlib>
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

} // namespace

// The sender is paced by a sound input and starts after the receiver has been mixing silence for a
// while, as in a call: the receiver's sound output must play what arrives without dropping out.
TEST(MediaPlayback, SpeechFromALivePacedSenderPlaysWithoutDropouts)
{
    const std::string tag = std::to_string(getpid());
    NullSink mic("playback-mic-" + tag), ear("playback-ear-" + tag);
    ASSERT_TRUE(mic.ok() && ear.ok()) << "cannot add null sinks to the sound server";
    const std::string dir = workDir();
    const std::string speech = dir + "/live-speech.wav", quiet = dir + "/live-quiet.wav";
    const std::string heard = dir + "/live-heard-" + tag + ".raw";
    ASSERT_EQ(std::system(("sox " + speechWav(16000) + " " + speech + " trim 0 4 repeat 1 && sox -n -r 16000 -c 1 -b 16 "
                              + quiet + " synth 16 sine 0").c_str()),
              0);

    const char *oldSink = getenv("PULSE_SINK");
    const std::string keptSink = oldSink ? oldSink : "";
    setenv("PULSE_SINK", ear.name.c_str(), 1);
    const uint16_t port = freeEvenPort();
    auto receiver = std::make_unique<ImplementationMyMIPAudioSession>();
    const auto params = speexFileParams(port, quiet, "");
    const bool started = receiver->init(&params);
    oldSink ? setenv("PULSE_SINK", keptSink.c_str(), 1) : unsetenv("PULSE_SINK");
    ASSERT_TRUE(started) << receiver->getErrorString();
    ASSERT_TRUE(receiver->addToAcceptList(*MediaAddress::fromText("127.0.0.1", 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    Background recorder("exec timeout 30 parec -d " + ear.name
        + ".monitor --raw --format=s16le --rate=16000 --channels=1 > " + heard);
    GstRunner sender("pulsesrc device=" + mic.name + ".monitor latency-time=60000 ! audioconvert ! audioresample "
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
