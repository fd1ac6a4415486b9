/*
 * Runs audio sessions end to end over loopback UDP and judges what they put on the wire or into a
 * recording. In most tests a peer sends to a receiving session that records to a WAV file: the
 * peer may be a second session, a GStreamer pipeline or a raw RTP sender. The recording is then
 * checked for level, dominant frequency and band profile against the source. Other tests read RTP
 * and RTCP packets straight off UDP ports, check the exact error texts of failed inits, and check
 * that addresses need a successful init. They also change the destination and sending state while
 * a session runs.
 */
#include "MediaTestSupport.h"
#include "MyMIPAudioSession.h"
#include "SpeexFileParams.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Accept-list entry for the loopback IP with port 0; the accept-list test shows that packets from
// this IP are admitted whatever their source port.
const MediaAddress loopbackAnyPort = *MediaAddress::fromText("127.0.0.1", 0);

// Parameters that send a 16 kHz speech file as Speex wide band, recording to `record` unless it is
// empty.
MyMIPAudioSessionParams speexParams(uint16_t port, const std::string &record)
{
    return speexFileParams(port, speechWav(16000), record);
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Records what arrives on a fresh receiver while `sender` runs, for the given time.
WavContents recordWhile(const std::string &name, const std::function<std::unique_ptr<GstRunner>(uint16_t)> &sender,
                        int ms = 2500)
{
    const std::string file = workDir() + "/" + name + ".wav";
    const uint16_t port = freeEvenPort();
    auto receiver = std::make_unique<ImplementationMyMIPAudioSession>();
    const auto params = speexParams(port, file);
    EXPECT_TRUE(receiver->init(&params)) << receiver->getErrorString();
    EXPECT_TRUE(receiver->addToAcceptList(loopbackAnyPort));
    // The factory gets the receiver's port and may return nullptr when it keeps its own sender
    // alive, as the unknown-payload test does.
    auto running = sender(port);
    sleepMs(ms);
    // The sender stops before the receiver, and both are gone before the WAV file is read.
    running.reset();
    receiver.reset();
    return readWav(file);
}

std::unique_ptr<GstRunner> toneSender(uint16_t port, const std::string &coding, const std::string &from = "127.0.0.1")
{
    return std::make_unique<GstRunner>("audiotestsrc is-live=true freq=1000 volume=0.5 ! audioconvert ! audioresample ! "
        + coding + " ! udpsink host=127.0.0.1 port=" + std::to_string(port) + " bind-address=" + from
        + " bind-port=" + std::to_string(freeEvenPort()) + " sync=false");
}

// Walks an RTCP compound packet. Byte 1 of each header is the packet type (203 is BYE) and bytes
// 2–3 are the length in 32-bit words minus one. A length field of 6 moves the walk 28 bytes on.
// The walk stops when fewer than 4 header bytes remain.
bool hasBye(const std::vector<uint8_t> &compound)
{
    for (size_t at = 0; at + 4 <= compound.size();) {
        if (compound[at + 1] == 203)
            return true;
        at += 4 * (size_t((compound[at + 2] << 8) | compound[at + 3]) + 1);
    }
    return false;
}

} // namespace

TEST(MediaSession, SpeechCrossesLoopbackIntoAn8BitRecording)
{
    const std::string source = speechWav(16000);
    const std::string file = workDir() + "/loopback.wav";
    const uint16_t senderPort = freeEvenPort();
    const uint16_t receiverPort = freeEvenPort();

    auto sender = std::make_unique<ImplementationMyMIPAudioSession>();
    auto receiver = std::make_unique<ImplementationMyMIPAudioSession>();
    auto sendParams = speexParams(senderPort, "");
    const auto receiveParams = speexParams(receiverPort, file);
    ASSERT_TRUE(sender->init(&sendParams)) << sender->getErrorString();
    ASSERT_TRUE(receiver->init(&receiveParams)) << receiver->getErrorString();
    ASSERT_TRUE(receiver->addToAcceptList(loopbackAnyPort));
    ASSERT_TRUE(sender->addDestination(*MediaAddress::fromText("127.0.0.1", receiverPort)));
    // Gives the sender 4.5 s of streaming; the receiver is reset first so the recording ends
    // before the sender stops.
    sleepMs(4500);
    receiver.reset();
    sender.reset();

    const WavContents sent = readWav(source);
    const WavContents got = readWav(file);
    ASSERT_TRUE(got.valid);
    EXPECT_EQ(got.format, 1);
    EXPECT_EQ(got.channels, 1);
    EXPECT_EQ(got.rate, 16000);
    // The recording is 8-bit PCM even though the source file is 16-bit.
    EXPECT_EQ(got.bits, 8);
    // More than 4 s at 16000 samples a second out of a 4.5 s run.
    EXPECT_GT(got.samples.size(), 4u * 16000);

    // The recording's RMS must lie between 0.3 and 3 times the source's.
    const double level = rms(got.samples) / rms(sent.samples);
    EXPECT_GT(level, 0.3);
    EXPECT_LT(level, 3.0);
    EXPECT_NEAR(dominantFrequency(got.samples, 16000), 1000, 70);
    // Band profiles reach 8000 Hz, half the 16 kHz rate.
    EXPECT_GT(correlation(bandProfile(got.samples, 16000, 8000), bandProfile(sent.samples, 16000, 8000)), 0.8);
    // A decoder that joins the stream after its first frames can run away into a burst.
    const size_t block = 1600;   // 100 ms
    EXPECT_LT(loudestBlockRms(got.samples, block), 1.3 * loudestBlockRms(sent.samples, block));
}

TEST(MediaSession, AcceptListAdmitsThePeerIpFromAnyPortOnly)
{
    struct Case { const char *from; bool heard; };
    for (const Case &c : {Case{"127.0.0.2", false}, Case{"127.0.0.1", true}}) {
        const WavContents got = recordWhile(std::string("accept-") + c.from, [&](uint16_t port) {
            return toneSender(port, "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay pt=0", c.from);
        });
        ASSERT_TRUE(got.valid) << c.from;
        if (c.heard)
            EXPECT_GT(rms(got.samples), 0.05) << c.from;
        else
            EXPECT_LT(rms(got.samples), 0.01) << c.from;
    }
}

TEST(MediaSession, DecodesTheListedPayloadTypes)
{
    struct Case { const char *name; const char *coding; };
    // Each coding sends 20 ms packets (max-ptime is in nanoseconds) or GSM frames on a static
    // payload type. L16 runs at 44.1 kHz, yet the recording is analysed at the session's 16 kHz.
    const Case cases[] = {
        {"pcmu-0", "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay pt=0 max-ptime=20000000"},
        {"pcma-8", "audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay pt=8 max-ptime=20000000"},
        {"gsm-3", "audio/x-raw,rate=8000,channels=1 ! gsmenc ! rtpgsmpay pt=3"},
        {"l16-11", "audio/x-raw,format=S16BE,rate=44100,channels=1 ! rtpL16pay pt=11 max-ptime=20000000"},
    };
    for (const Case &c : cases) {
        const WavContents got = recordWhile(c.name, [&](uint16_t port) { return toneSender(port, c.coding); });
        ASSERT_TRUE(got.valid) << c.name;
        // More than 2 s of 16 kHz samples from the default 2.5 s run.
        EXPECT_GT(got.samples.size(), 16000u * 2) << c.name;
        EXPECT_GT(rms(got.samples), 0.05) << c.name;
        EXPECT_NEAR(dominantFrequency(got.samples, 16000), 1000, 70) << c.name;
    }
}

TEST(MediaSession, DropsUnknownPayloadTypesLikeLpc)
{
    // Payload type 7 (LPC) and 18 are not decoded, so the recording must stay near silent.
    for (uint8_t pt : {7, 18}) {
        std::unique_ptr<RawRtpSender> sender;
        const WavContents got = recordWhile("unknown-" + std::to_string(pt), [&](uint16_t port) {
            // The sender is kept outside the lambda because the factory returns nullptr; it is
            // reset only after the recording is read.
            sender = std::make_unique<RawRtpSender>(port, pt);
            return nullptr;
        }, 1500);
        sender.reset();
        ASSERT_TRUE(got.valid);
        EXPECT_LT(rms(got.samples), 0.01) << int(pt);
    }
}

TEST(MediaSession, SendsSpeexOnItsPayloadTypeAndSaysByeAtTeardown)
{
    struct Case { int speexMode; uint8_t pt; uint32_t timestampStep; };
    // Mode 1 is wide band at 16 kHz, so a 20 ms frame advances the RTP clock by 320. Mode 0 is
    // narrow band at 8 kHz, giving 160. Each case uses its own payload type.
    for (const Case &c : {Case{1, 100, 320}, Case{0, 97, 160}}) {
        const uint16_t destination = freeEvenPort();
        UdpCollector rtp(destination);
        // RTCP goes to the port after the even RTP destination port.
        UdpCollector rtcp(uint16_t(destination + 1));
        auto params = speexParams(freeEvenPort(), workDir() + "/bye.wav");
        params.speexMode = c.speexMode;
        params.speexOutgoingPT = params.speexIncomingPT = c.pt;
        // The input file's rate matches the Speex band.
        params.setInputFileName(speechWav(c.speexMode == 0 ? 8000 : 16000));
        auto session = std::make_unique<MyMIPAudioSession>();
        ASSERT_TRUE(session->init(&params)) << session->getErrorString();
        ASSERT_TRUE(session->addDestination(*MediaAddress::fromText("127.0.0.1", destination)));

        const auto packets = rtp.collect(1000);
        ASSERT_GT(packets.size(), 30u) << "pt " << int(c.pt);
        size_t steady = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            // Byte 1 holds the marker bit in its top bit and the payload type in the low 7 bits.
            EXPECT_EQ(packets[i][1] & 0x7F, c.pt);
            if (i > 0) {
                // RTP timestamp: bytes 4–7, big-endian.
                auto ts = [&](size_t k) { return uint32_t(packets[k][4]) << 24 | packets[k][5] << 16 | packets[k][6] << 8 | packets[k][7]; };
                // Unsigned subtraction keeps the step right across a timestamp wrap.
                steady += ts(i) - ts(i - 1) == c.timestampStep;
            }
        }
        // More than 80% of consecutive pairs must step by exactly one frame; with 50 packets, at
        // least 41.
        EXPECT_GT(steady, packets.size() * 8 / 10) << "20 ms Speex frames at the band's clock rate";

        const auto before = std::chrono::steady_clock::now();
        session.reset();
        // Teardown must finish within 3 s, and a BYE must reach the RTCP port within 300 ms after
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3000));
        bool bye = false;
        for (const auto &packet : rtcp.collect(300))
            bye = bye || hasBye(packet);
        EXPECT_TRUE(bye) << "pt " << int(c.pt);
    }
}

TEST(MediaSession, InitFailuresKeepTheirErrorText)
{
    struct Case {
        const char *name;
        std::function<void(MyMIPAudioSessionParams &)> setUp;
        std::string text;   // exact, or a prefix when it ends in "..."
    };
    // Socket that holds a port during a case; it is closed after the case.
    int blocker = -1;
    const auto occupy = [&](uint16_t port) {
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    };
    // The original descriptor limit, restored after each case.
    rlimit descriptors{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    const auto limitDescriptors = [&](rlim_t limit) {
        rlimit low = descriptors;
        low.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    };
    // "lower bound first" breaks both bounds at once, so the lower-bound message must win.
    // "descriptors short" leaves 16 descriptors free above those already open.
    const Case cases[] = {
        {"lower bound first", [](auto &p) { p.inputMultiplier = 0; p.outputMultiplier = 200; },
         "The input and output sampling interval multipliers must be at least 1"},
        {"upper bound", [](auto &p) { p.outputMultiplier = 101; },
         "The input and output sampling interval multipliers may not exceed 100"},
        {"LPC", [](auto &p) { p.compressionType = MyMIPAudioSessionParams::Lpc; },
         "LPC (compression type 2, payload type 7) is not supported: no LPC codec is available"},
        {"odd port", [](auto &p) { p.portbase = 5001; }, "The RTP port base must be a non-zero even number"},
        {"RTP port in use", [&](auto &p) { occupy(p.portbase); }, "Cannot bind UDP port ..."},
        {"RTCP port in use", [&](auto &p) { occupy(uint16_t(p.portbase + 1)); }, "Cannot bind UDP port ..."},
        {"missing WAV file", [](auto &p) { p.setInputFileName(workDir() + "/missing.wav"); },
         "Cannot read the WAV file ..."},
        {"unwritable record file", [](auto &p) { p.setOutputFileName(workDir() + "/no/such/dir.wav"); },
         "Cannot write the WAV file: ..."},
        {"no sound server", [](auto &) { setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1); },
         "Cannot open the sound output: ..."},
        // GLib aborts the process when a wake-up descriptor cannot be made: the session stops short of that.
        {"descriptors short", [&](auto &) { limitDescriptors(rlim_t(openDescriptors() + 16)); },
         "Too few file descriptors are free for an audio session: 16 of the process's limit of ..."},
    };
    // Saved so each case can restore it; an unset variable comes back set to an empty string.
    const std::string pulse = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
    for (const Case &c : cases) {
        auto params = speexParams(freeEvenPort(), workDir() + "/errors.wav");
        c.setUp(params);
        MyMIPAudioSession session;
        EXPECT_FALSE(session.init(&params)) << c.name;
        const std::string text = session.getErrorString();
        // A text ending in "..." is compared as a prefix. For "Cannot bind UDP port ..." the first
        // 21 characters are compared.
        if (c.text.size() > 3 && c.text.compare(c.text.size() - 3, 3, "...") == 0)
            EXPECT_EQ(text.substr(0, c.text.size() - 3), c.text.substr(0, c.text.size() - 3)) << c.name << ": " << text;
        else
            EXPECT_EQ(text, c.text) << c.name;
        // After a failed init the session stays uninitialised, so addresses are refused with "Not
        // initialized".
        EXPECT_FALSE(session.addDestination(loopbackAnyPort)) << c.name;
        EXPECT_EQ(session.getErrorString(), "Not initialized") << c.name;
        if (blocker >= 0) {
            close(blocker);
            blocker = -1;
        }
        setenv("PULSE_SERVER", pulse.c_str(), 1);
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }
}

// Addresses are refused before init. A failed init (odd port 5001) may be followed by a good one,
// but a second init after success fails with "Already initialized". Multipliers of 100 are the
// highest allowed.
TEST(MediaSession, InitOnceAndOnlyThenAddresses)
{
    MyMIPAudioSession session;
    EXPECT_FALSE(session.addDestination(loopbackAnyPort));
    EXPECT_EQ(session.getErrorString(), "Not initialized");
    EXPECT_FALSE(session.addToAcceptList(loopbackAnyPort));

    auto params = speexParams(5001, "");
    EXPECT_FALSE(session.init(&params));   // a failed init may be retried
    params = speexParams(freeEvenPort(), workDir() + "/once.wav");
    params.inputMultiplier = params.outputMultiplier = 100;
    ASSERT_TRUE(session.init(&params)) << session.getErrorString();
    EXPECT_FALSE(session.init(&params));
    EXPECT_EQ(session.getErrorString(), "Already initialized");
    EXPECT_TRUE(session.addDestination(*MediaAddress::fromText("127.0.0.1", freeEvenPort())));
}

namespace {

// SO_BROADCAST of this process's UDP sockets bound to `port`.
std::vector<int> broadcastFlagsOfPort(uint16_t port)
{
    // Scans descriptors 0–1023 for IPv4 UDP sockets bound to `port` and collects their
    // SO_BROADCAST value. The value stays -1 if that option cannot be read.
    std::vector<int> flags;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sin_family != AF_INET
            || ntohs(address.sin_port) != port || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0
            || type != SOCK_DGRAM)
            continue;
        int on = -1;
        socklen_t onLength = sizeof on;
        getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, &onLength);
        flags.push_back(on);
    }
    return flags;
}

} // namespace

// A held call sends nothing, a resumed one sends again, a moved peer gets
// the media at its new port; only unicast destinations are taken.
TEST(MediaSession, DestinationAndSendingChangeOnTheFly)
{
    const uint16_t first = freeEvenPort();
    UdpCollector atFirst(first);
    const uint16_t second = freeEvenPort();
    UdpCollector atSecond(second);
    const uint16_t portBase = freeEvenPort();
    auto params = speexParams(portBase, "");
    MyMIPAudioSession session;
    ASSERT_TRUE(session.init(&params)) << session.getErrorString();
    // The UDP sinks switch broadcast on as they start.
    EXPECT_EQ(broadcastFlagsOfPort(portBase), std::vector<int>{0});
    EXPECT_EQ(broadcastFlagsOfPort(uint16_t(portBase + 1)), std::vector<int>{0});

    const auto to = [](uint16_t port) { return *MediaAddress::fromText("127.0.0.1", port); };
    struct Step { const char *name; MediaAddress address; bool sending; bool toFirst; bool toSecond; };
    const Step steps[] = {
        {"sending", to(first), true, true, false},
        {"held", to(first), false, false, false},
        {"resumed", to(first), true, true, false},
        {"held with 0.0.0.0", *MediaAddress::fromText("0.0.0.0", first), true, false, false},
        {"moved", to(second), true, false, true},
    };
    for (const Step &step : steps) {
        ASSERT_TRUE(session.setDestination(step.address, step.sending)) << step.name << session.getErrorString();
        // What was on its way before the change.
        atFirst.collect(150);
        atSecond.collect(20);
        // A held stream sends nothing at all; a flowing one 50 packets a second.
        const size_t first = atFirst.collect(600).size();
        const size_t second = atSecond.collect(20).size();
        EXPECT_TRUE(step.toFirst ? first > 10 : first == 0) << step.name << ": " << first;
        EXPECT_TRUE(step.toSecond ? second > 10 : second == 0) << step.name << ": " << second;
    }

    for (const char *text : {"255.255.255.255", "224.0.0.1", "0.0.0.0"}) {
        EXPECT_FALSE(session.addDestination(*MediaAddress::fromText(text, first))) << text;
        EXPECT_EQ(session.getErrorString(), std::string("Not a unicast address: ") + text);
    }
    EXPECT_FALSE(session.setDestination(*MediaAddress::fromText("255.255.255.255", first), true));
    EXPECT_EQ(session.getErrorString(), "Not a unicast address: 255.255.255.255");
}
