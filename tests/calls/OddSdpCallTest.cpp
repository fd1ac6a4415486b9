// Offers and answers whose SDP gives no media in common, sent by a scripted
// sipp peer: each is refused or ended, and the agent answers afterwards.
#include "CallPeers.h"
#include "SippRunner.h"
#include "SippTemplate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Content type of every case except the NotSdpContentType ones, whose "application/sdpjunk" only
// begins with it; offers of that type expect 415, so a prefix match is not enough to count as SDP.
const char *const kSdp = "application/sdp";

// One offer the sipp caller sends; `code` picks the scenario template (200 takes the accepted one,
// anything else the refused one) and decides whether the callee is expected to ring.
struct OfferCase {
    const char *name;
    const char *contentType;
    std::string sdp; // after the o= and s= lines
    int code;        // 480 after the user accepts, 415 at once, 200 accepted
    const char *answer; // direction of a 200's answer
    // Passed to the scenario as ANSWER_MEDIA; only SecondAudioLineHasTheCodec overrides it,
    // expecting the unusable first audio line to come back with port 0.
    const char *answerMedia = "m=audio [1-9]"; // and a line in it
};

std::ostream &operator<<(std::ostream &out, const OfferCase &c) { return out << c.name; }

const std::string kSpeexLines = sdpLines({"t=0 0", "m=audio 24000 RTP/AVP 100", "a=rtpmap:100 SPEEX/16000"});
std::string withConnection(const char *connection) { return sdpLines({connection}) + kSpeexLines; }

const OfferCase kOfferCases[] = {
    {"HostName", kSdp, withConnection("c=IN IP4 peer.example.org"), 480, ""},
    {"Ipv6", kSdp, withConnection("c=IN IP6 ::1"), 480, ""},
    {"NoConnectionLine", kSdp, kSpeexLines, 480, ""},
    {"MulticastWithTtl", kSdp, withConnection("c=IN IP4 224.0.0.1/127"), 480, ""},
    {"OctalLooking", kSdp, withConnection("c=IN IP4 0177.1"), 480, ""},
    {"PortZero", kSdp, sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 0 RTP/AVP 100", "a=rtpmap:100 SPEEX/16000"}),
     480, ""},
    {"PortAboveRange", kSdp,
     sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 70000 RTP/AVP 100", "a=rtpmap:100 SPEEX/16000"}), 480, ""},
    {"PortWithLetters", kSdp,
     sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 4x0y0 RTP/AVP 100", "a=rtpmap:100 SPEEX/16000"}), 480, ""},
    {"SpeexOnlyOnAVideoLine", kSdp,
     sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 24000 RTP/AVP 0", "m=video 24002 RTP/AVP 100",
               "a=rtpmap:100 SPEEX/16000"}),
     480, ""},
    {"PortWithoutRtcpPort", kSdp,
     sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 65535 RTP/AVP 100", "a=rtpmap:100 SPEEX/16000"}), 480, ""},
    {"NotSdpContentType", "application/sdpjunk", withConnection("c=IN IP4 127.0.0.1"), 415, ""},
    {"HeldFromTheStart", kSdp, withConnection("c=IN IP4 0.0.0.0"), 200, "inactive"},
    {"SecondAudioLineHasTheCodec", kSdp,
     sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 24000 RTP/AVP 0", "m=audio 24002 RTP/AVP 100",
               "a=rtpmap:100 SPEEX/16000", "a=sendonly"}),
     200, "recvonly", "m=audio 0 RTP/AVP 0"},
};

class OddOffer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OddOffer, IsAnsweredAndTheAgentAnswersAfterwards) {
    const OfferCase &c = GetParam();
    CallPeer callee;
    const bool accepted = c.code == 200;
    const std::string scenario =
        fillScenario(accepted ? "uac_odd_offer_accepted.xml.in" : "uac_odd_offer_refused.xml.in",
                     {{"NAME", c.name}, {"CONTENT_TYPE", c.contentType}, {"SDP", c.sdp},
                      {"CODE", std::to_string(c.code)}, {"ANSWER", c.answer},
                      {"ANSWER_MEDIA", c.answerMedia}});
    testbed::SippRunner caller(scenario, {"-s", "alice"}, 10, callee.port());
    // A 415 is sent before any incomingCall report, so only the 480 and 200 cases wait for the
    // ring and accept.
    const bool rings = c.code == 480 || accepted;
    if (rings) {
        ASSERT_TRUE(callee.listener.waitFor("incomingCall "));
        callee.run([&] { callee.calls.accept(reportedPeer(callee.listener, "incomingCall")); });
    }
    EXPECT_EQ(caller.wait(), 0) << caller.logPath();
    EXPECT_EQ(callee.listener.count("incomingCall"), rings ? 1u : 0u);
    EXPECT_EQ(callee.listener.count("audio"), accepted ? 1u : 0u);
    if (accepted)
        callee.run([&] { EXPECT_EQ(callee.negotiator.remoteDescription.port, 24000 + (c.answer[0] == 'r' ? 2 : 0)); });
}

INSTANTIATE_TEST_SUITE_P(Cases, OddOffer, ::testing::ValuesIn(kOfferCases),
                         [](const ::testing::TestParamInfo<OfferCase> &info) { return std::string(info.param.name); });

struct AnswerCase {
    const char *name;
    const char *contentType;
    std::string sdp;
};

std::ostream &operator<<(std::ostream &out, const AnswerCase &c) { return out << c.name; }

// Answers the sipp callee gives to a CallPeer's offer; NoCommonCodec answers only payload 0, which
// the CallPeer's codecs (100 and 97) never include.
const AnswerCase kAnswerCases[] = {
    {"NoCommonCodec", kSdp, sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 24000 RTP/AVP 0"})},
    {"HostName", kSdp, withConnection("c=IN IP4 peer.example.org")},
    {"Ipv6", kSdp, withConnection("c=IN IP6 ::1")},
    {"NoConnectionLine", kSdp, kSpeexLines},
    {"Multicast", kSdp, withConnection("c=IN IP4 224.0.0.1/127")},
    {"PortZero", kSdp, sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 0 RTP/AVP 100", "a=rtpmap:100 SPEEX/16000"})},
    {"PortWithLetters", kSdp,
     sdpLines({"c=IN IP4 127.0.0.1", "t=0 0", "m=audio 4x0y0 RTP/AVP 100", "a=rtpmap:100 SPEEX/16000"})},
    {"NotSdpContentType", "application/sdpjunk", withConnection("c=IN IP4 127.0.0.1")},
};

class UnusableAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Not a silent "Connection Established": the caller hangs up at once and
// reports the end like any other.
TEST_P(UnusableAnswer, EndsTheCallWithBye) {
    const AnswerCase &c = GetParam();
    CallPeer caller;
    // The port is chosen before sipp starts so the INVITE target is known.
    const int port = testbed::freeUdpPort();
    const std::string scenario = fillScenario(
        "uas_unusable_answer.xml.in", {{"NAME", c.name}, {"CONTENT_TYPE", c.contentType}, {"SDP", c.sdp}});
    testbed::SippRunner callee(scenario, {"-p", std::to_string(port)}, 10, caller.port());
    // Until sipp listens, an INVITE to this port could go unanswered.
    ASSERT_TRUE(testbed::waitForUdpListener(port));
    caller.inviteTo("sip:peer@127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(callee.wait(), 0) << callee.logPath();
    ASSERT_TRUE(caller.listener.waitFor("terminated "));
    // The only report is the end, with no answer or invite report before it.
    EXPECT_EQ(caller.listener.reports(),
              std::vector<std::string>{"terminated peer 127.0.0.1:" + std::to_string(port) + " dropped"});
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableAnswer, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

} // namespace
