#include "SdpNegotiator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// Joins lines, each ended by the given line end.
std::string joinLines(const std::vector<std::string> &lines, const std::string &end) {
    std::string text;
    for (const std::string &line : lines)
        text += line + end;
    return text;
}

const std::vector<std::string> kReceivedOffer = {
    "v=0",
    "o=bob 7 9 IN IP4 192.0.2.7",
    "s=call",
    "c=IN IP4 192.0.2.7",
    "t=0 0",
    "m=audio 20000 RTP/AVP 97 100",
    "a=rtpmap:97 SPEEX/8000",
    "a=rtpmap:100 SPEEX/16000",
};

const std::vector<std::string> kReceivedOfferLog = {
    "Lijntje: v=0",
    "Lijntje: o=bob 7 9 IN IP4 192.0.2.7",
    "Lijntje: s=call",
    "Lijntje: c=IN IP4 192.0.2.7",
    "Lijntje: t=0 0",
    "Lijntje: m=audio 20000 RTP/AVP 97 100",
    "Lijntje: a=rtpmap:97 SPEEX/8000",
    "codec: rtpmap:97 SPEEX/8000",
    "Lijntje: a=rtpmap:100 SPEEX/16000",
    "codec: rtpmap:100 SPEEX/16000",
    "Inkomend offer: ",
    "Version= 0",
    "Username = bob",
    "SessionId = 7",
    "SessionVersion = 9",
    "Base IP = 192.0.2.7",
    "Session name = call",
    "Codec 0: ",
    "Payload: 97",
    "Name: SPEEX",
    "Channel: 8000",
    "Codec 1: ",
    "Payload: 100",
    "Name: SPEEX",
    "Channel: 16000",
    "CODEC GEVONDEN: 97",
};

// A negotiator as the user agent leaves it after logging in.
class SdpNegotiatorTest : public ::testing::Test {
protected:
    SdpNegotiatorTest() {
        negotiator.localDescription.version = 0;
        negotiator.setUserName("anna");
        negotiator.setSessionId("500");
        negotiator.setSessionVersion("4");
        negotiator.setOriginAddress("192.0.2.10");
        negotiator.setSessionName("QUOR CONFERENCING");
        negotiator.localDescription.startTime = 0;
        negotiator.localDescription.stopTime = 0;
        negotiator.localDescription.port = 18462;
        negotiator.setCodecs({{100, "SPEEX", 16000}, {97, "SPEEX", 8000}});
        negotiator.setConnectionAddress("192.0.2.10");
    }

    // Parses body and returns what went to standard output.
    std::string parseCapturingStdout(const std::string &body) {
        ::testing::internal::CaptureStdout();
        result = negotiator.parseRemoteSdp(body);
        return ::testing::internal::GetCapturedStdout();
    }

    SdpNegotiator negotiator;
    bool result = false;
};

TEST_F(SdpNegotiatorTest, BuildsTheLoginOfferLineByLineWithCrLf) {
    EXPECT_EQ(negotiator.buildSdp(),
              "v=0\r\n"
              "o=anna 500 4 IN IP4 192.0.2.10\r\n"
              "s=QUOR CONFERENCING\r\n"
              "c=IN IP4 192.0.2.10\r\n"
              "t=0 0\r\n"
              "m=audio 18462 RTP/AVP 100 97\r\n"
              "a=rtpmap:100 SPEEX/16000\r\n"
              "a=rtpmap:97 SPEEX/8000\r\n"
              "a=sendrecv\r\n");
}

TEST_F(SdpNegotiatorTest, EmptyCodecListWritesBareMediaLine) {
    negotiator.setCodecs({});
    const std::string sdp = negotiator.buildSdp();
    EXPECT_NE(sdp.find("m=audio 18462 RTP/AVP\r\na=sendrecv\r\n"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("rtpmap"), std::string::npos);
}

TEST_F(SdpNegotiatorTest, ReceivedOfferIsLoggedAndTheRemoteOrderDecides) {
    const std::string log = parseCapturingStdout(joinLines(kReceivedOffer, "\r\n"));

    EXPECT_EQ(log, joinLines(kReceivedOfferLog, "\n"));
    EXPECT_TRUE(result);
    EXPECT_EQ(negotiator.selectedPayloadType, 97);
    EXPECT_EQ(negotiator.selectedClockRate, 8000);
    EXPECT_EQ(negotiator.remoteDescription.port, 20000);
    EXPECT_EQ(negotiator.remoteDescription.connectionAddress, "192.0.2.7");
    EXPECT_EQ(negotiator.remoteDescription.startTime, 0);
    EXPECT_EQ(negotiator.remoteDescription.stopTime, 0);
}

TEST_F(SdpNegotiatorTest, OtherLineEndsAndBlankLinesReadLikeCrLf) {
    for (const std::string &end :
         {std::string("\n"), std::string("\r"), std::string("\r\n\r\n"), std::string("\n\n\n")}) {
        SCOPED_TRACE(::testing::PrintToString(end));
        EXPECT_EQ(parseCapturingStdout(joinLines(kReceivedOffer, end)),
                  joinLines(kReceivedOfferLog, "\n"));
    }
}

TEST_F(SdpNegotiatorTest, TwoCopiesOfThisProgramAgreeOnWideBandSpeex) {
    EXPECT_TRUE(negotiator.parseRemoteSdp(negotiator.buildSdp()));
    EXPECT_EQ(negotiator.selectedPayloadType, 100);
    EXPECT_EQ(negotiator.selectedClockRate, 16000);
    EXPECT_EQ(negotiator.remoteDescription.port, 18462);
}

TEST_F(SdpNegotiatorTest, EachParseStartsFromScratch) {
    ASSERT_TRUE(negotiator.parseRemoteSdp(
        "v=0\r\nc=IN IP4 192.0.2.8\r\nm=audio 4000 RTP/AVP 0 100\r\n"
        "a=rtpmap:100 SPEEX/16000\r\n"));
    ASSERT_EQ(negotiator.selectedPayloadType, 100);

    const std::string log = parseCapturingStdout(
        "v=0\r\no=eve 1 1 IN IP4 192.0.2.9\r\ns=-\r\nm=audio 30000 RTP/AVP 96\r\n"
        "a=rtpmap:96 opus/48000/2\r\n");

    EXPECT_FALSE(result);
    EXPECT_EQ(negotiator.selectedPayloadType, -1);
    EXPECT_EQ(negotiator.selectedClockRate, -1);
    EXPECT_EQ(negotiator.remoteDescription.connectionAddress, "");
    ASSERT_EQ(negotiator.remoteDescription.codecs.size(), 1u);
    EXPECT_EQ(log.find("Codec 1: "), std::string::npos);
    EXPECT_EQ(log.find("CODEC GEVONDEN: "), std::string::npos);
}

TEST_F(SdpNegotiatorTest, BodyThatIsNotSdpReadsNoLine) {
    for (const std::string &body : {std::string(), std::string("\r\n"),
                                    std::string("hello\r\nm=audio 4000 RTP/AVP 97\r\n"
                                                "a=rtpmap:97 SPEEX/8000\r\n")}) {
        SCOPED_TRACE(::testing::PrintToString(body));
        const std::string log = parseCapturingStdout(body);
        EXPECT_FALSE(result);
        EXPECT_EQ(log.rfind("ERROR: ", 0), 0u) << log;
        // No line end after the error: the dump's heading follows on its line.
        EXPECT_NE(log.find("Inkomend offer: \n"), std::string::npos) << log;
        EXPECT_EQ(log.find('\n'), log.find("Inkomend offer: \n") + 16) << log;
        EXPECT_EQ(log.find("Lijntje: "), std::string::npos) << log;
        EXPECT_TRUE(negotiator.remoteDescription.codecs.empty());
    }
}

TEST_F(SdpNegotiatorTest, StaticTypesWithoutRtpmapKeepTheirRegisteredMeaning) {
    negotiator.setCodecs({{8, "PCMA", 8000}});
    const std::string log = parseCapturingStdout(
        "v=0\r\nc=IN IP4 192.0.2.5\r\nm=audio 4000 RTP/AVP 0 8 101\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n");

    EXPECT_TRUE(result);
    EXPECT_EQ(negotiator.selectedPayloadType, 8);
    EXPECT_EQ(negotiator.selectedClockRate, 8000);
    // Codecs named by rtpmap lines come first, then the static ones in m= order.
    EXPECT_NE(log.find("Codec 0: \nPayload: 101\nName: telephone-event\nChannel: 8000\n"
                       "Codec 1: \nPayload: 0\nName: PCMU\nChannel: 8000\n"
                       "Codec 2: \nPayload: 8\nName: PCMA\nChannel: 8000\n"
                       "CODEC GEVONDEN: 8\n"),
              std::string::npos)
        << log;
}

// One received SDP and what the login negotiator makes of it.
struct RemoteCase {
    const char *name;
    std::string body;
    int32_t payloadType;  // -1: none selected
    int32_t clockRate;    // -1: none selected
    int32_t port;
    std::string connectionAddress;
    std::vector<int32_t> remotePayloadTypes;
};

std::ostream &operator<<(std::ostream &out, const RemoteCase &c) {
    return out << c.name;
}

std::string offer(const std::string &mediaAndAttributes) {
    return "v=0\r\no=peer 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n" +
           mediaAndAttributes;
}

const std::string kLongName(100, 'S');
const std::string kLongestName(99, 'S');

const RemoteCase kRemoteCases[] = {
    {"StaticTypesOnlyMatchNoSpeex", offer("m=audio 4000 RTP/AVP 0 8\r\n"), -1, -1, 4000,
     "192.0.2.20", {0, 8}},
    {"NarrowBandSpeex", offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"), 97,
     8000, 4000, "192.0.2.20", {97}},
    {"SoftphoneOfferPicksItsWideBandSpeexNumber",
     offer("m=audio 7078 RTP/AVP 96 97 98 0 8 101\r\n"
           "a=rtpmap:96 opus/48000/2\r\na=fmtp:96 useinbandfec=1\r\n"
           "a=rtpmap:97 speex/16000\r\na=fmtp:97 vbr=on\r\n"
           "a=rtpmap:98 speex/8000\r\na=rtpmap:101 telephone-event/48000\r\n"),
     97, 16000, 7078, "192.0.2.20", {96, 97, 98, 101, 0, 8}},
    {"SameNumberOtherCodecIsNoMatch",
     offer("m=audio 4000 RTP/AVP 100 97\r\na=rtpmap:100 telephone-event/16000\r\n"
           "a=rtpmap:97 PCMU/8000\r\n"),
     -1, -1, 4000, "192.0.2.20", {100, 97}},
    {"NameComparedIgnoringCase",
     offer("m=audio 4000 RTP/AVP 110\r\na=rtpmap:110 Speex/16000\r\n"), 110, 16000, 4000,
     "192.0.2.20", {110}},
    {"ClockRateMustMatch", offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/32000\r\n"), -1,
     -1, 4000, "192.0.2.20", {97}},
    {"ChannelCountIsNotPartOfTheClockRate",
     offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000/1\r\n"), 97, 8000, 4000,
     "192.0.2.20", {97}},
    {"OtherLinesChangeNothing",
     offer("b=AS:64\r\nm=audio 4000 RTP/AVP 97\r\na=ptime:20\r\na=sendrecv\r\n"
           "a=rtpmap:97 SPEEX/8000\r\n"),
     97, 8000, 4000, "192.0.2.20", {97}},
    {"AVideoSectionIsNotAudio",
     offer("m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n"
           "c=IN IP4 192.0.2.21\r\nm=video 4002 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"),
     -1, -1, 4000, "192.0.2.21", {96}},
    {"RtpmapBeforeAnyMediaLineBelongsToNoStream",
     "v=0\r\no=peer 1 1 IN IP4 192.0.2.20\r\ns=-\r\na=rtpmap:97 SPEEX/8000\r\n", -1, -1, 0,
     "", {}},
    {"LongestAcceptedName",
     offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 " + kLongestName + "/8000\r\n"), -1, -1,
     4000, "192.0.2.20", {97}},
    {"TooLongNameIsSkipped",
     offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 " + kLongName + "/8000\r\n"), -1, -1, 4000,
     "192.0.2.20", {}},
    {"TooLongPayloadFieldIsSkipped",
     offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:" + std::string(98, '0') + "97 SPEEX/8000\r\n"),
     -1, -1, 4000, "192.0.2.20", {}},
    {"MalformedRtpmapsAreSkipped",
     offer("m=audio 4000 RTP/AVP 97\r\n"
           "a=rtpmap 97 SPEEX/8000\r\n"       // no colon
           "a=rtpmap:97\r\n"                  // no blank
           "a=rtpmap:97 SPEEX\r\n"            // no slash
           "a=rtpmap:97 SPEEX/\r\n"           // no clock rate
           "a=rtpmap:97 SPEEX/x8000\r\n"      // clock rate not a number
           "a=rtpmap:97 SPEEX/99999999999\r\n"  // clock rate too large
           "a=rtpmap:97 /8000\r\n"            // no name
           "a=rtpmap:x7 SPEEX/8000\r\n"       // payload not a number
           "a=rtpmap:128 SPEEX/8000\r\n"      // payload out of range
           "a=rtpmap:\r\n"),
     -1, -1, 4000, "192.0.2.20", {}},
    {"PortZeroIsNoPort", offer("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"), -1, -1,
     0, "192.0.2.20", {97}},
    {"PortAboveRangeIsNoPort", offer("m=audio 65536 RTP/AVP 97\r\n"), -1, -1, 0, "192.0.2.20",
     {}},
    {"NegativePortIsNoPort", offer("m=audio -20000 RTP/AVP 97\r\n"), -1, -1, 0, "192.0.2.20",
     {}},
    {"PortNotANumberIsNoPort", offer("m=audio port RTP/AVP 97\r\n"), -1, -1, 0, "192.0.2.20",
     {}},
    {"LastPortHasNoRtcpPortAfterIt", offer("m=audio 65535 RTP/AVP 97\r\n"), -1, -1, 0, "192.0.2.20", {}},
    {"HighestPort", offer("m=audio 65534 RTP/AVP 97\r\n"), -1, -1, 65534, "192.0.2.20", {}},
    {"DisabledLaterSectionKeepsTheAudioPort",
     offer("m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\nm=video 0 RTP/AVP 31\r\n"),
     97, 8000, 4000, "192.0.2.20", {97}},
    {"TruncatedLines", "v=\r\no\r\ns\r\nc=IN\r\nt=\r\nm=audio\r\na\r\n", -1, -1, 0, "IN", {}},
};

class RemoteSdpTest : public SdpNegotiatorTest,
                      public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteSdpTest, SelectsTheCodecBothSidesKnow) {
    const RemoteCase &c = GetParam();
    parseCapturingStdout(c.body);

    EXPECT_EQ(result, c.payloadType != -1);
    EXPECT_EQ(negotiator.selectedPayloadType, c.payloadType);
    EXPECT_EQ(negotiator.selectedClockRate, c.clockRate);
    // The peer sends with our own number for the codec, whatever it calls it.
    const int32_t ownNumber = c.clockRate == 16000 ? 100 : c.clockRate == 8000 ? 97 : -1;
    EXPECT_EQ(negotiator.selectedLocalPayloadType, ownNumber);
    EXPECT_EQ(negotiator.remoteDescription.port, c.port);
    EXPECT_EQ(negotiator.remoteDescription.connectionAddress, c.connectionAddress);
    std::vector<int32_t> remotePayloadTypes;
    for (const CodecEntry &codec : negotiator.remoteDescription.codecs)
        remotePayloadTypes.push_back(codec.payloadType);
    EXPECT_EQ(remotePayloadTypes, c.remotePayloadTypes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteSdpTest, ::testing::ValuesIn(kRemoteCases),
                         [](const ::testing::TestParamInfo<RemoteCase> &info) {
                             return std::string(info.param.name);
                         });

// Whether an offer gives common ground, from which m= line, and how it is
// answered. Address and port come from the line the codec comes from.
struct GroundCase {
    const char *name;
    std::string body;
    bool accepted;
    int32_t payloadType;
    int32_t port;
    std::string connectionAddress;
    MediaDirection answer;
    bool sends;
    bool errorLine; // one line on standard error
};

std::ostream &operator<<(std::ostream &out, const GroundCase &c) {
    return out << c.name;
}

std::string session(const std::string &connection, const std::string &media) {
    return "v=0\r\no=peer 1 1 IN IP4 192.0.2.20\r\ns=-\r\n" + connection + "t=0 0\r\n" + media;
}

const std::string kSpeex = "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n";
const std::string kLoopback = "c=IN IP4 127.0.0.1\r\n";
constexpr auto SendRecv = MediaDirection::SendRecv;
constexpr auto SendOnly = MediaDirection::SendOnly;
constexpr auto RecvOnly = MediaDirection::RecvOnly;
constexpr auto Inactive = MediaDirection::Inactive;

const GroundCase kGroundCases[] = {
    // Connection addresses: strict dotted IPv4 unicast only, 0.0.0.0 holds.
    {"Unicast", session(kLoopback, kSpeex), true, 97, 4000, "127.0.0.1", SendRecv, true, false},
    {"HostName", session("c=IN IP4 peer.example.org\r\n", kSpeex), false, -1, 4000, "peer.example.org",
     SendRecv, true, true},
    {"Ipv6", session("c=IN IP6 ::1\r\n", kSpeex), false, -1, 4000, "IN IP6 ::1", SendRecv, true, true},
    {"Ipv4TypeWithIpv6Text", session("c=IN IP4 ::1\r\n", kSpeex), false, -1, 4000, "::1", SendRecv, true,
     true},
    {"EmptyAddress", session("c=IN IP4 \r\n", kSpeex), false, -1, 4000, "IN IP4 ", SendRecv, true, true},
    {"MissingConnectionLine", session("", kSpeex), false, -1, 4000, "", SendRecv, true, true},
    {"MulticastWithTtl", session("c=IN IP4 224.0.0.1/127\r\n", kSpeex), false, -1, 4000, "224.0.0.1/127",
     SendRecv, true, true},
    {"Multicast", session("c=IN IP4 239.1.2.3\r\n", kSpeex), false, -1, 4000, "239.1.2.3", SendRecv, true,
     true},
    {"Broadcast", session("c=IN IP4 255.255.255.255\r\n", kSpeex), false, -1, 4000, "255.255.255.255",
     SendRecv, true, true},
    {"OctalLooking", session("c=IN IP4 0177.1\r\n", kSpeex), false, -1, 4000, "0177.1", SendRecv, true, true},
    {"LeadingZeros", session("c=IN IP4 127.000.000.001\r\n", kSpeex), false, -1, 4000, "127.000.000.001",
     SendRecv, true, true},
    {"ShortHand", session("c=IN IP4 127.1\r\n", kSpeex), false, -1, 4000, "127.1", SendRecv, true, true},
    {"FieldTooLarge", session("c=IN IP4 127.0.0.256\r\n", kSpeex), false, -1, 4000, "127.0.0.256",
     SendRecv, true, true},
    {"TrailingText", session("c=IN IP4 127.0.0.1x\r\n", kSpeex), false, -1, 4000, "127.0.0.1x", SendRecv,
     true, true},
    {"HoldAddress", session("c=IN IP4 0.0.0.0\r\n", kSpeex), true, 97, 4000, "0.0.0.0", Inactive, false,
     false},
    {"HoldAddressSendOnly", session("c=IN IP4 0.0.0.0\r\n", kSpeex + "a=sendonly\r\n"), true, 97, 4000,
     "0.0.0.0", Inactive, false, false},
    {"ThisNetworkIsNoHold", session("c=IN IP4 0.1.2.3\r\n", kSpeex), false, -1, 4000, "0.1.2.3", SendRecv,
     true, true},
    // Ports.
    {"PortZeroRefusesTheStream", session(kLoopback, "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"),
     false, -1, 0, "127.0.0.1", SendRecv, true, true},
    {"PortAboveRange", session(kLoopback, "m=audio 65536 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"), false,
     -1, 0, "127.0.0.1", SendRecv, true, true},
    {"PortWithoutRtcpPort", session(kLoopback, "m=audio 65535 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"),
     false, -1, 0, "127.0.0.1", SendRecv, true, true},
    {"PortFarAboveRange", session(kLoopback, "m=audio 99999999999 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"),
     false, -1, 0, "127.0.0.1", SendRecv, true, true},
    {"NegativePort", session(kLoopback, "m=audio -4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"), false, -1,
     0, "127.0.0.1", SendRecv, true, true},
    {"PortWithLetters", session(kLoopback, "m=audio 4x0y0 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"), false,
     -1, 0, "127.0.0.1", SendRecv, true, true},
    {"NoMediaLine", session(kLoopback, ""), false, -1, 0, "", SendRecv, true, true},
    {"NoCommonCodecIsNoError", session(kLoopback, "m=audio 4000 RTP/AVP 0\r\n"), false, -1, 4000,
     "127.0.0.1", SendRecv, true, false},
    // Several m= lines: codec, port and address from one audio line.
    {"FirstAudioLineWithACommonCodec",
     session(kLoopback, "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 127.0.0.9\r\n"
                        "m=audio 5000 RTP/AVP 100\r\na=rtpmap:100 SPEEX/16000\r\n"
                        "m=audio 6000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"),
     true, 100, 5000, "127.0.0.1", SendRecv, true, false},
    {"RefusedAudioLineIsSkipped",
     session(kLoopback, "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n" + std::string(
                        "m=audio 6000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n")),
     true, 97, 6000, "127.0.0.1", SendRecv, true, false},
    {"VideoLineBeforeAudio",
     session(kLoopback, "m=video 7000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"
                        "m=audio 6000 RTP/AVP 100\r\na=rtpmap:100 SPEEX/16000\r\n"),
     true, 100, 6000, "127.0.0.1", SendRecv, true, false},
    {"OnlyAVideoLine", session(kLoopback, "m=video 7000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"), false, -1,
     0, "", SendRecv, true, true},
    {"MediaConnectionOverridesSession",
     session(kLoopback, kSpeex + "c=IN IP4 127.0.0.7\r\n"), true, 97, 4000, "127.0.0.7", SendRecv, true,
     false},
    {"BadMediaConnectionUnderGoodSession",
     session(kLoopback, kSpeex + "c=IN IP4 peer.example.org\r\n"), false, -1, 4000, "peer.example.org",
     SendRecv, true, true},
    {"GoodMediaConnectionUnderBadSession",
     session("c=IN IP4 peer.example.org\r\n", kSpeex + "c=IN IP4 127.0.0.7\r\n"), true, 97, 4000,
     "127.0.0.7", SendRecv, true, false},
    {"ConnectionOfAnotherLineDoesNotCount",
     session("", "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 127.0.0.9\r\n" + kSpeex), false, -1, 4000, "",
     SendRecv, true, true},
    // Directions, answered per RFC 3264.
    {"SendOnlyIsAnsweredRecvOnly", session(kLoopback, kSpeex + "a=sendonly\r\n"), true, 97, 4000,
     "127.0.0.1", RecvOnly, false, false},
    {"RecvOnlyIsAnsweredSendOnly", session(kLoopback, kSpeex + "a=recvonly\r\n"), true, 97, 4000,
     "127.0.0.1", SendOnly, true, false},
    {"InactiveIsAnsweredInactive", session(kLoopback, kSpeex + "a=inactive\r\n"), true, 97, 4000,
     "127.0.0.1", Inactive, false, false},
    {"SessionLevelDirection", session(kLoopback + "a=sendonly\r\n", kSpeex), true, 97, 4000, "127.0.0.1",
     RecvOnly, false, false},
    {"MediaLevelDirectionWins", session(kLoopback + "a=sendonly\r\n", kSpeex + "a=sendrecv\r\n"), true, 97,
     4000, "127.0.0.1", SendRecv, true, false},
};

class CommonGroundTest : public SdpNegotiatorTest,
                         public ::testing::WithParamInterface<GroundCase> {};

TEST_P(CommonGroundTest, UsesOneUsableAudioLine) {
    const GroundCase &c = GetParam();
    const bool probed = negotiator.accepts(c.body);
    ::testing::internal::CaptureStderr();
    parseCapturingStdout(c.body);
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, c.accepted);
    EXPECT_EQ(probed, c.accepted);
    EXPECT_EQ(negotiator.selectedPayloadType, c.payloadType);
    EXPECT_EQ(negotiator.remoteDescription.port, c.port);
    EXPECT_EQ(negotiator.remoteDescription.connectionAddress, c.connectionAddress);
    EXPECT_EQ(negotiator.answerDirection(), c.answer);
    EXPECT_EQ(negotiator.sendsToPeer(), c.sends);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.errorLine ? 1 : 0) << errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, CommonGroundTest, ::testing::ValuesIn(kGroundCases),
                         [](const ::testing::TestParamInfo<GroundCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(SdpNegotiatorTest, ProbingChangesNothingAndLogsNothing) {
    ASSERT_TRUE(negotiator.parseRemoteSdp(joinLines(kReceivedOffer, "\r\n")));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(negotiator.accepts(session(kLoopback, "m=audio 5000 RTP/AVP 100\r\na=rtpmap:100 SPEEX/16000\r\n")));
    EXPECT_FALSE(negotiator.accepts(session(kLoopback, "m=audio 5000 RTP/AVP 0\r\n")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(negotiator.selectedPayloadType, 97);
    EXPECT_EQ(negotiator.remoteDescription.port, 20000);
}

TEST_F(SdpNegotiatorTest, AnswerCarriesTheAnswerDirection) {
    for (MediaDirection direction : {SendRecv, SendOnly, RecvOnly, Inactive}) {
        const std::string sdp = negotiator.buildSdp(direction);
        SdpNegotiator reader;
        reader.setCodecs(negotiator.localDescription.codecs);
        ASSERT_TRUE(reader.accepts(sdp));
        reader.parseRemoteSdp(sdp);
        EXPECT_EQ(reader.remoteDescription.direction, direction);
        // Only the last line changes.
        EXPECT_EQ(sdp.substr(0, sdp.rfind("a=")), negotiator.buildSdp().substr(0, sdp.rfind("a=")));
    }
}

TEST_F(SdpNegotiatorTest, AnswerHasTheOffersMediaLinesWithOnlyTheChosenOneOpen) {
    ASSERT_TRUE(negotiator.parseRemoteSdp(
        session(kLoopback, "m=video 7000 RTP/AVP 31 34\r\na=rtpmap:31 H261/90000\r\n"
                           "m=audio 4000 RTP/AVP 0\r\n"
                           "m=audio 5000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\na=sendonly\r\n"
                           "m=application 9 TCP/BFCP *\r\n")));
    const std::string ours = negotiator.buildSdp(RecvOnly);
    const std::string sessionPart = ours.substr(0, ours.find("m=audio"));
    EXPECT_EQ(negotiator.buildAnswer(), sessionPart +
                                            "m=video 0 RTP/AVP 31 34\r\n"
                                            "m=audio 0 RTP/AVP 0\r\n" +
                                            ours.substr(sessionPart.size()) +
                                            "m=application 0 TCP/BFCP *\r\n");
    // A lone audio line is answered with our own description.
    ASSERT_TRUE(negotiator.parseRemoteSdp(session(kLoopback, kSpeex)));
    EXPECT_EQ(negotiator.buildAnswer(), negotiator.buildSdp());
}

} // namespace
