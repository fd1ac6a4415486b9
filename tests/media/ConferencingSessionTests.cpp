#include "ConferencingSession.h"
#include "MediaTestSupport.h"
#include "MyMIPAudioSession.h"
#include "SessionReaper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace {

int threadCount()
{
    return entriesIn("/proc/self/task");
}

// Bytes handed out by malloc right now.
long heapInUse()
{
    return long(mallinfo2().uordblks);
}

void configure(ConferencingSession &session, int port, int peerPort)
{
    session.setPortBase(port);
    session.setDestinationPort(peerPort);
    session.setMediaIp("127.0.0.1");
    session.setPayloadType(100);
    session.setClockRate(16000);
}

void stopAndJoin(ConferencingSession &session)
{
    session.requestStop();
    EXPECT_TRUE(session.wait(10000)) << "the media thread did not stop within 10 s";
    // Destroying a running thread would abort the test process and lose its output.
    session.wait();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TEST(ConferencingSession, ConsoleLinesOfOneStartInOrder)
{
    const int port = freeEvenPort();
    const int peer = freeEvenPort();
    const std::string out = runAndCapture(false, [&] {
        ConferencingSession session;
        configure(session, port, peer);
        session.start();
        sleepMs(800);
        session.start();   // already running: nothing more
        sleepMs(200);
        stopAndJoin(session);
    });
    const std::string p = std::to_string(peer);
    EXPECT_EQ(out, "Start sending...\nStart sending to port " + p + "\nAudio init: 1\nReceiver ontvangt van poort " + p
                       + "Destination init: 127.0.0.1" + p + "\n");
}

TEST(ConferencingSession, FailedInitIsReportedAndTheThreadStillWaits)
{
    const int port = freeEvenPort();
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    const std::string out = runAndCapture(true, [&] {
        ConferencingSession session;
        configure(session, port, 7000);
        session.start();
        sleepMs(500);
        EXPECT_TRUE(session.isRunning());
        stopAndJoin(session);
    });
    close(blocker);
    EXPECT_NE(out.find("Audio init: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("--stderr--\nCannot bind UDP port " + std::to_string(port)), std::string::npos) << out;
}

TEST(ConferencingSession, NeverStartedIsDestroyedSilently)
{
    const std::string out = runAndCapture(true, [] {
        ConferencingSession session;
        session.requestStop();
    });
    EXPECT_EQ(out, "--stderr--\n");
}

void cycleSession(int i)
{
    auto session = std::make_unique<ConferencingSession>();
    configure(*session, freeEvenPort(), freeEvenPort());
    session->start();
    if (i % 2)
        sleepMs(300);   // else stopped while still setting up
    stopAndJoin(*session);
}

// A session asked to stop before it has bound its ports still binds them;
// it must not wait for them as for the ports of another ending session (6 s).
TEST(ConferencingSession, StoppedWhileSettingUpDoesNotWaitForItsOwnPorts)
{
    runAndCapture(true, [] { cycleSession(1); }); // plugins loaded: a start takes well under a second
    const std::string out = runAndCapture(true, [] {
        for (int i = 0; i < 3; ++i) {
            ConferencingSession session;
            configure(session, freeEvenPort(), freeEvenPort());
            session.start();
            session.requestStop();
            EXPECT_TRUE(session.wait(4000)) << "session " << i;
            session.wait();
        }
    });
    EXPECT_EQ(out.find("Audio init: 0"), std::string::npos) << out;
}

TEST(ConferencingSession, RepeatedCallsLeaveNoThreadsDescriptorsOrHeapBehind)
{
    // The first sessions load plugins and fill GStreamer's caches for good.
    runAndCapture(true, [&] {
        for (int i = 0; i < 4; ++i)
            cycleSession(i);
    });
    const int threads = threadCount();
    const int descriptors = openDescriptors();
    const long heap = heapInUse();
    runAndCapture(true, [&] {
        for (int i = 0; i < 16; ++i)
            cycleSession(i);
    });
    std::cout << "16 sessions: descriptors " << descriptors << " -> " << openDescriptors() << ", heap in use "
              << heap << " -> " << heapInUse() << " bytes" << std::endl;
    EXPECT_LE(threadCount(), threads + 2);
    EXPECT_EQ(openDescriptors(), descriptors);
    // A session's pipeline is about 300 KiB; what remains is caches and thread-local pools.
    EXPECT_LT(heapInUse() - heap, 256 * 1024) << "heap grew from " << heap << " to " << heapInUse();
}

// With descriptors scarce, as under `ulimit -n 64`, many sessions in a row
// still start: each gives back every descriptor it took.
TEST(ConferencingSession, ManySessionsRunUnderALowDescriptorLimit)
{
    // GStreamer's first start in a fresh home builds its plugin registry, which
    // takes seconds (over 10 under load): not part of what is counted here.
    MyMIPAudioSession::prepare();
    ConferencingSession::awaitPreparation();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_LT(openDescriptors(), 40) << "the test process holds too many descriptors already";
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::string out = runAndCapture(true, [&] {
        for (int i = 0; i < 40; ++i)
            cycleSession(1);
    });
    setrlimit(RLIMIT_NOFILE, &saved);
    std::size_t started = 0;
    for (std::size_t at = out.find("Audio init: 1\n"); at != std::string::npos; at = out.find("Audio init: 1\n", at + 1))
        ++started;
    EXPECT_EQ(started, 40u) << out;
    EXPECT_EQ(out.find("Too many open files"), std::string::npos) << out;
}

TEST(ConferencingSession, NarrowBandSpeexOnPayloadType97BothWays)
{
    const int portA = freeEvenPort();
    const int portB = freeEvenPort();
    const std::string input = speechWav(8000);
    const std::string recordA = workDir() + "/nb-a.wav";
    const std::string recordB = workDir() + "/nb-b.wav";
    runAndCapture(true, [&] {
        ConferencingSession a;
        ConferencingSession b;
        for (auto [session, port, peer, record] :
             {std::tuple{&a, portA, portB, recordA}, std::tuple{&b, portB, portA, recordB}}) {
            configure(*session, port, peer);
            session->setPayloadType(97);
            session->setIncomingPayloadType(97);
            session->setClockRate(8000);
            session->setInputFile(input);
            session->setInputFileEnabled(true);
            session->setRecordFile(record);
            session->setRecordEnabled(true);
            session->start();
        }
        sleepMs(3500);
        stopAndJoin(a);
        stopAndJoin(b);
    });
    for (const std::string &record : {recordA, recordB}) {
        const WavContents got = readWav(record);
        ASSERT_TRUE(got.valid) << record;
        EXPECT_EQ(got.rate, 8000) << record;
        EXPECT_EQ(got.bits, 8) << record;
        EXPECT_GT(rms(got.samples), 0.05) << record;
        EXPECT_NEAR(dominantFrequency(got.samples, 8000), 1000, 70) << record;
    }
}

// inet_addr would read "0177.1" as 127.0.0.1 and send there; it is no
// address. A running session follows each new peer and sending state.
TEST(ConferencingSession, PeerAddressIsCheckedAndFollowedWhileRunning)
{
    const uint16_t first = freeEvenPort();
    UdpCollector atFirst(first);
    const uint16_t second = freeEvenPort();
    UdpCollector atSecond(second);
    const auto packets = [&](UdpCollector &collector) {
        atFirst.collect(150);
        atSecond.collect(20);
        return collector.collect(600).size();
    };
    std::string out = runAndCapture(true, [&] {
        ConferencingSession session;
        configure(session, freeEvenPort(), first);
        session.setMediaIp("0177.1");
        session.setInputFile(speechWav(16000));
        session.setInputFileEnabled(true);
        session.start();
        sleepMs(800);
        EXPECT_EQ(packets(atFirst), 0u);

        struct Step { const char *ip; uint16_t port; bool sending; bool taken; UdpCollector *receiver; };
        for (const Step &step : {Step{"127.0.0.1", first, true, true, &atFirst},
                 Step{"127.0.0.1", second, false, true, nullptr}, Step{"127.0.0.1", second, true, true, &atSecond},
                 Step{"peer.example.org", first, true, false, &atSecond}}) {
            EXPECT_EQ(session.setPeer(step.ip, step.port, step.sending), step.taken) << step.ip;
            const size_t toFirst = packets(atFirst);
            const size_t toSecond = packets(atSecond);
            EXPECT_TRUE(step.receiver == &atFirst ? toFirst > 10 : toFirst == 0) << step.ip << " " << toFirst;
            EXPECT_TRUE(step.receiver == &atSecond ? toSecond > 10 : toSecond == 0) << step.ip << " " << toSecond;
        }
        EXPECT_EQ(session.getErrorString(), "No media towards \"peer.example.org\": not a dotted IPv4 unicast address");
        stopAndJoin(session);
    });
    const std::string stderrPart = out.substr(out.find("--stderr--\n") + 11);
    EXPECT_EQ(stderrPart, "No media towards \"0177.1\": not a dotted IPv4 unicast address\n") << out;
}

// The next call reuses the local RTP port of the one just ended while that
// one is still being torn down in the background (its BYE leaving): the new
// session waits for the port instead of failing to bind, and sends. After
// drain, no teardown thread is left.
TEST(ConferencingSession, NextCallOnTheSamePortStartsWhileTheLastIsTornDownInTheBackground)
{
    const int port = freeEvenPort();
    const uint16_t peer = freeEvenPort();
    UdpCollector atPeer(peer);
    std::string out = runAndCapture(true, [&] {
        const int threads = threadCount();
        SessionReaper reaper;
        for (int call = 0; call < 3; ++call) {
            auto session = std::make_unique<ConferencingSession>();
            configure(*session, port, peer);
            session->setInputFile(speechWav(16000));
            session->setInputFileEnabled(true);
            session->start();
            EXPECT_GT(atPeer.collect(1000).size(), 10u) << "call " << call;
            reaper.retire(std::move(session));
        }
        reaper.drain();
        EXPECT_EQ(threadCount(), threads);
    });
    EXPECT_EQ(out.find("Cannot bind"), std::string::npos) << out;
    std::size_t started = 0;
    for (std::size_t at = out.find("Audio init: 1\n"); at != std::string::npos; at = out.find("Audio init: 1\n", at + 1))
        ++started;
    EXPECT_EQ(started, 3u) << out;
}
