// New offers inside a call that hold, resume and move its media, sent by a
// scripted sipp caller while raw UDP sockets stand in for the caller's RTP
// ports and count what the phone sends.
#include "CallPeers.h"
#include "GstSupport.h"
#include "SippRunner.h"
#include "SippTemplate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Two UDP sockets on 127.0.0.1 recording when each RTP packet arrived.
class RtpPorts {
public:
    RtpPorts() {
        for (int &fd : fds) {
            fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
            ports.push_back(ntohs(address.sin_port));
        }
        reader = std::thread([this] { read(); });
    }
    ~RtpPorts() {
        stop = true;
        reader.join();
        for (int fd : fds)
            close(fd);
    }
    int port(int index) const { return ports[index]; }
    std::vector<Clock::time_point> arrivals(int index) {
        std::lock_guard<std::mutex> hold(lock);
        return received[index];
    }
    bool waitForPackets(int index, std::size_t count, Clock::duration timeout) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(20ms))
            if (arrivals(index).size() >= count)
                return true;
        return false;
    }

private:
    void read() {
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        char packet[2048];
        while (!stop) {
            if (poll(polled, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(polled[i].revents & POLLIN))
                    continue;
                // RTP version 2 only; nothing else is sent to these ports.
                if (recv(fds[i], packet, sizeof packet, 0) >= 12 && (packet[0] & 0xC0) == 0x80) {
                    std::lock_guard<std::mutex> hold(lock);
                    received[i].push_back(Clock::now());
                }
            }
        }
    }

    int fds[2] = {-1, -1};
    std::vector<int> ports;
    std::mutex lock;
    std::vector<Clock::time_point> received[2];
    std::atomic<bool> stop{false};
    std::thread reader;
};

const char *const kCallId = "reoffer-%u@127.0.0.1";

// An INFO in the scenario's call: the caller goes on with its re-offer.
void tellCaller(int sippPort) {
    const std::string info = "INFO sip:peer@127.0.0.1:" + std::to_string(sippPort) +
                             " SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-media-arrives\r\n"
                             "From: <sip:test@127.0.0.1>;tag=test\r\n"
                             "To: <sip:peer@127.0.0.1>\r\n"
                             "Call-ID: reoffer-1@127.0.0.1\r\n"
                             "CSeq: 1 INFO\r\n"
                             "Max-Forwards: 70\r\n"
                             "Content-Length: 0\r\n\r\n";
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(sippPort));
    sendto(fd, info.data(), info.size(), 0, reinterpret_cast<sockaddr *>(&address), sizeof address);
    close(fd);
}

std::chrono::milliseconds longestGap(const std::vector<Clock::time_point> &arrivals) {
    Clock::duration longest{};
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        longest = std::max(longest, arrivals[i] - arrivals[i - 1]);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// The first media start of a process loads the plugin registry, which can
// take longer than the scenario gives the call before its first re-offer.
class MediaWarmUp : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(ensureGStreamer(error)) << error;
        for (const char *factory : {"pulsesrc", "pulsesink", "speexenc", "rtpbin"})
            if (GstElement *element = gst_element_factory_make(factory, nullptr))
                gst_object_unref(gst_object_ref_sink(element));
    }
};

const auto *const warmUp = ::testing::AddGlobalTestEnvironment(new MediaWarmUp);

enum class Media { Held, Flowing, Moved };

struct ReofferCase {
    const char *name;
    const char *address;
    bool newPort;
    const char *direction;
    const char *answer;
    Media media;
};

std::ostream &operator<<(std::ostream &out, const ReofferCase &c) { return out << c.name; }

const ReofferCase kReofferCases[] = {
    {"SendOnlyHolds", "127.0.0.1", false, "a=sendonly", "recvonly", Media::Held},
    {"InactiveHolds", "127.0.0.1", false, "a=inactive", "inactive", Media::Held},
    {"HoldAddressHolds", "0.0.0.0", false, "a=sendrecv", "inactive", Media::Held},
    {"RecvOnlyKeepsSending", "127.0.0.1", false, "a=recvonly", "sendonly", Media::Flowing},
    {"NewPortMovesTheMedia", "127.0.0.1", true, "a=sendrecv", "sendrecv", Media::Moved},
};

class Reoffer : public ::testing::TestWithParam<ReofferCase> {};

// Once the phone's media reaches the caller, the caller re-offers, resumes
// 2 s later with sendrecv (at the re-offered port) and hangs up after
// another 1.5 s.
TEST_P(Reoffer, IsAnsweredAndTheMediaFollows) {
    const ReofferCase &c = GetParam();
    Phone alice("alice", "alicepw");
    ASSERT_TRUE(alice.registered);
    RtpPorts rtp;
    const int first = rtp.port(0);
    const int reoffered = c.newPort ? rtp.port(1) : first;
    const std::string scenario = fillScenario(
        "uac_reoffer.xml.in", {{"NAME", c.name}, {"PORT", std::to_string(first)},
                               {"REOFFER_ADDRESS", c.address}, {"REOFFER_PORT", std::to_string(reoffered)},
                               {"REOFFER_DIRECTION", c.direction}, {"ANSWER", c.answer}});
    const int sippPort = testbed::freeUdpPort();
    testbed::SippRunner caller(scenario, {"-s", "alice", "-p", std::to_string(sippPort), "-cid_str", kCallId}, 30,
                               alice.agent.sipPort());
    ASSERT_TRUE(alice.listener.waitFor("incomingCall "));
    alice.agent.acceptIncomingCall("peer", "127.0.0.1:" + std::to_string(sippPort));
    ASSERT_TRUE(alice.listener.waitFor("audio"));
    alice.agent.startMedia();
    // The media start can take a while on a busy machine: the re-offer waits for it.
    ASSERT_TRUE(rtp.waitForPackets(0, 10, 10s)) << "no media before the re-offer";
    tellCaller(sippPort);
    EXPECT_EQ(caller.wait(), 0) << caller.logPath();
    EXPECT_TRUE(alice.listener.waitFor("terminated "));
    alice.agent.renewMediaSession();

    const auto atFirst = rtp.arrivals(0);
    const auto atSecond = rtp.arrivals(1);
    switch (c.media) {
    case Media::Held:
        // Nothing for (nearly) the whole hold, then sending again.
        EXPECT_GE(longestGap(atFirst), 1500ms);
        EXPECT_GE(atFirst.back() - atFirst.front(), 3000ms);
        EXPECT_TRUE(atSecond.empty());
        break;
    case Media::Flowing:
        EXPECT_LT(longestGap(atFirst), 500ms);
        EXPECT_TRUE(atSecond.empty());
        break;
    case Media::Moved: {
        ASSERT_GE(atSecond.size(), 10u) << "no media at the new port";
        // Nothing to the old port once the new one gets packets.
        std::size_t late = 0;
        for (const auto &arrival : atFirst)
            late += arrival > atSecond.front() + 100ms;
        EXPECT_EQ(late, 0u);
        EXPECT_LT(longestGap(atSecond), 500ms);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reoffer, ::testing::ValuesIn(kReofferCases),
                         [](const ::testing::TestParamInfo<ReofferCase> &info) { return std::string(info.param.name); });

} // namespace
