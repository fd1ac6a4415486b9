/*
 * Test helpers for media tests: they parse PCM WAV files into samples scaled to about ±1 and
 * measure them (RMS, a 256-point DFT for the dominant frequency and band shares, correlation), and
 * they supply process and network fixtures. freeEvenPort probes UDP ports by binding them.
 * UdpCollector gathers datagrams on loopback. GstRunner starts a parsed GStreamer pipeline and
 * tears it down on destruction. RawRtpSender runs a thread that sends RTP-shaped noise until its
 * destructor sets stop and joins it. speechWav builds its file once in workDir with espeak-ng and
 * sox, and later calls reuse it.
 */
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace {

uint32_t le32(const uint8_t *p)
{
    // Little-endian assembly: for example, bytes 44 AC 00 00 give 0xAC44 = 44100.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Binds a UDP socket on any address and closes it at once, so true only means the port was free at
// that moment.
bool bindable(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

void run(const std::string &command)
{
    // ASSERT_EQ returns only from run, so the calling helper goes on with its next command after a
    // failure has been recorded.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace

WavContents readWav(const std::string &path)
{
    WavContents wav;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return wav;
    // The RIFF size must equal the file length minus 8 exactly, so trailing bytes or a truncated
    // file leave the result invalid.
    if (le32(bytes.data() + 4) != bytes.size() - 8)
        return wav;
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = le32(bytes.data() + at + 4);
        const uint8_t *body = bytes.data() + at + 8;
        // A chunk that runs past the end of the file stops parsing and leaves valid false.
        if (at + 8 + size > bytes.size())
            return wav;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            // The fmt body offsets are: format tag at 0, channels at 2, sample rate at 4 and bits
            // per sample at 14.
            wav.format = le16(body);
            wav.channels = le16(body + 2);
            wav.rate = int(le32(body + 4));
            wav.bits = le16(body + 14);
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && haveFormat) {
            const int width = wav.bits / 8;
            // Stepping by width times channels keeps only the first channel of each frame. For
            // 16-bit stereo the step is 4 bytes, so only left samples are read.
            for (size_t i = 0; i + width <= size; i += width * wav.channels) {
                // Only 8-bit unsigned samples (centred on 128) and 16-bit signed samples are
                // appended. Other widths leave samples empty while valid still becomes true.
                if (wav.bits == 8)
                    wav.samples.push_back((int(body[i]) - 128) / 128.0);
                else if (wav.bits == 16)
                    wav.samples.push_back(int16_t(le16(body + i)) / 32768.0);
            }
            wav.valid = true;
            return wav;
        }
        // RIFF chunks are padded to even length, so an odd size skips one extra byte.
        at += 8 + size + (size & 1);
    }
    return wav;
}

double rms(const std::vector<double> &samples)
{
    double sum = 0;
    for (double s : samples)
        sum += s * s;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

double loudestBlockRms(const std::vector<double> &samples, size_t blockSamples)
{
    double loudest = 0;
    // A trailing partial block is ignored. With fewer samples than one block, the result is 0.
    for (size_t at = 0; at + blockSamples <= samples.size(); at += blockSamples)
        loudest = std::max(loudest, rms({samples.begin() + at, samples.begin() + at + blockSamples}));
    return loudest;
}

static std::vector<double> powerSpectrum(const std::vector<double> &samples)
{
    // Uses non-overlapping 256-sample frames and drops any remainder. Bin k stands for k·rate/256
    // Hz, and bin 0 (DC) stays 0.
    const size_t n = 256;
    std::vector<double> power(n / 2, 0.0);
    for (size_t start = 0; start + n <= samples.size(); start += n) {
        // A direct O(n²) DFT per frame. Power is summed over frames rather than averaged.
        for (size_t k = 1; k < n / 2; ++k) {
            double re = 0, im = 0;
            for (size_t i = 0; i < n; ++i) {
                const double angle = 2 * M_PI * double(k * i) / n;
                re += samples[start + i] * std::cos(angle);
                im -= samples[start + i] * std::sin(angle);
            }
            power[k] += re * re + im * im;
        }
    }
    return power;
}

double dominantFrequency(const std::vector<double> &samples, int rate)
{
    const auto power = powerSpectrum(samples);
    size_t best = 1;
    for (size_t k = 1; k < power.size(); ++k)
        if (power[k] > power[best])
            best = k;
    // At 16000 Hz each bin is 62.5 Hz wide, so a 1000 Hz tone peaks at bin 16. With under 256
    // samples every power is 0 and bin 1 (62.5 Hz) is returned.
    return double(best) * rate / 256.0;
}

std::vector<double> bandProfile(const std::vector<double> &samples, int rate, int maxHz)
{
    const auto power = powerSpectrum(samples);
    // One band per full 500 Hz up to maxHz. Bins above the last band count neither in the bands
    // nor in the total.
    std::vector<double> bands(maxHz / 500, 0.0);
    double total = 0;
    for (size_t k = 1; k < power.size(); ++k) {
        // For example, at 16000 Hz bin 16 is 1000 Hz, and 1000/500 puts it in band 2 (1000 to 1500
        // Hz).
        const size_t band = size_t(double(k) * rate / 256.0 / 500.0);
        if (band < bands.size()) {
            bands[band] += power[k];
            total += power[k];
        }
    }
    for (double &b : bands)
        b = total > 0 ? b / total : 0;
    return bands;
}

double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    // Pearson correlation over the common prefix of the two inputs. A constant input gives 0.
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

int entriesIn(const char *directory)
{
    int count = 0;
    if (DIR *dir = opendir(directory)) {
        while (dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

int openDescriptors()
{
    return entriesIn("/proc/self/fd") - 1; // the directory stream itself
}

uint16_t freeEvenPort()
{
    // Seeded from the process id so that test processes running side by side try different ports.
    // The static generator carries on across calls.
    static std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Below the kernel's ephemeral range, so no socket of another program takes it meanwhile.
        const uint16_t port = uint16_t(20000 + 2 * (random() % 6000));
        // Both the even port and the next one must be free, as an RTP and RTCP pair.
        if (bindable(port) && bindable(uint16_t(port + 1)))
            return port;
    }
    ADD_FAILURE() << "no free port pair";
    // 0 is returned after 200 failed attempts.
    return 0;
}

std::string workDir()
{
    const std::string dir = MEDIA_TEST_WORKDIR;
    // mkdir fails harmlessly once the directory exists.
    mkdir(dir.c_str(), 0755);
    return dir;
}

std::string speechWav(int rate)
{
    const std::string dir = workDir();
    const std::string speech = dir + "/speech.wav";
    const std::string result = dir + "/speech-tone-" + std::to_string(rate) + ".wav";
    // The cache is keyed by file existence and rate, so the command-line tools run only when the
    // mixed file is absent.
    if (access(result.c_str(), R_OK) == 0)
        return result;
    run("espeak-ng -w " + speech + " 'The quick brown fox jumps over the lazy dog. Testing one two three, "
        "the audio session carries speech across the loopback.'");
    const std::string voice = dir + "/voice-" + std::to_string(rate) + ".wav";
    const std::string tone = dir + "/tone-" + std::to_string(rate) + ".wav";
    // The speech is resampled to mono 16-bit at the requested rate and halved in volume before
    // mixing.
    run("sox -R " + speech + " -r " + std::to_string(rate) + " -c 1 -b 16 " + voice + " vol 0.5");
    // Four seconds of a 1 kHz sine at volume 0.4.
    run("sox -R -n -r " + std::to_string(rate) + " -c 1 -b 16 " + tone + " synth 4 sine 1000 vol 0.4");
    // -m sums the voice and the tone into the result file.
    run("sox -R -m " + voice + " " + tone + " " + result);
    return result;
}

UdpCollector::UdpCollector(uint16_t port)
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
}

UdpCollector::~UdpCollector()
{
    close(fd);
}

std::vector<std::vector<uint8_t>> UdpCollector::collect(int milliseconds)
{
    std::vector<std::vector<uint8_t>> datagrams;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The remaining time is recomputed on each pass, so the whole call never waits past the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll loops back to recheck the deadline.
        if (poll(&p, 1, int(left.count())) <= 0)
            continue;
        // Datagrams longer than 4096 bytes are truncated by recv.
        std::vector<uint8_t> datagram(4096);
        const ssize_t n = recv(fd, datagram.data(), datagram.size(), 0);
        if (n > 0) {
            datagram.resize(size_t(n));
            datagrams.push_back(std::move(datagram));
        }
    }
    return datagrams;
}

GstRunner::GstRunner(const std::string &description)
{
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    // gst_parse_launch can return a pipeline together with an error, hence the unref below.
    pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        pipeline = nullptr;
        return;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Only errors posted within 200 ms of starting are reported, and ok() stays true even when one
    // is.
    if (GstMessage *message = gst_bus_timed_pop_filtered(bus, 200 * GST_MSECOND, GST_MESSAGE_ERROR)) {
        GError *failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        ADD_FAILURE() << description << ": " << failure->message;
        g_error_free(failure);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

GstRunner::~GstRunner()
{
    if (pipeline) {
        // The pipeline is set to NULL before unref so its elements release their devices and
        // sockets.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

std::string runAndCapture(bool stderrToo, const std::function<void()> &work)
{
    testing::internal::CaptureStdout();
    if (stderrToo)
        testing::internal::CaptureStderr();
    work();
    std::string text = testing::internal::GetCapturedStdout();
    // Stderr is appended after a marker line so a check can tell the two streams apart.
    if (stderrToo)
        text += "--stderr--\n" + testing::internal::GetCapturedStderr();
    return text;
}

RawRtpSender::RawRtpSender(uint16_t port, uint8_t payloadType)
{
    worker = std::thread([this, port, payloadType] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Seeded with the payload type so that the noise payload is the same on every run.
        std::mt19937 random(payloadType);
        std::vector<uint8_t> packet(12 + 160);
        for (uint16_t sequence = 0; !stop; ++sequence) {
            // Timestamps advance 160 per packet, in step with the 160-byte payload. Both wrap with
            // the 16-bit sequence.
            const uint32_t timestamp = sequence * 160u;
            // 0x80 is RTP version 2 with no padding, extension or CSRCs. The marker bit stays
            // clear for payload types below 128.
            packet[0] = 0x80;
            packet[1] = payloadType;
            packet[2] = uint8_t(sequence >> 8);
            packet[3] = uint8_t(sequence);
            for (int i = 0; i < 4; ++i)
                packet[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
            // A fixed SSRC, so every packet belongs to one stream.
            packet[8] = 0x12;
            packet[9] = 0x34;
            packet[10] = 0x56;
            packet[11] = 0x78;
            for (size_t i = 12; i < packet.size(); ++i)
                packet[i] = uint8_t(random());
            sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
    });
}

RawRtpSender::~RawRtpSender()
{
    // The thread checks stop once per packet, so joining can take up to about one 20 ms pause.
    stop = true;
    worker.join();
}
