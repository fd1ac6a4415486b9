// Our user agent against twinkle-console, both registered at the test
// registrar, twinkle's sound through the private PulseAudio server:
// messages, presence, calls both ways with audio checked at both ends,
// CANCEL, reject, and a hold by re-INVITE with the RTP counted.
#include "InteropChecks.h"
#include "InteropPhone.h"
#include "TestSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using interop::holdsAudioFrom;
using interop::Phone;
using interop::registrar;
using interop::TwinklePeer;

namespace {

// Each direction has its own marker tone, so a recording tells whose audio it holds.
constexpr double phoneTone = 600.0;
constexpr double twinkleTone = 1500.0;

// The final answers to INVITEs that twinkle's log shows it received, one
// per transaction (retransmissions left out), in order: status line and
// body of each.
std::vector<std::string> inviteAnswersIn(const std::string &logPath) {
    std::ifstream in(logPath);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    std::vector<std::string> answers;
    std::string lastCSeq;
    const std::string mark = "Received from: ";
    // Each twinkle log entry for an incoming message starts with this mark. Searching from at + 1
    // moves on to the next entry.
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t start = log.find('\n', at) + 1;
        // Each log entry ends with a line of three dashes.
        const size_t end = log.find("\n---\n", start);
        // An entry without the closing dashes, such as the last one, runs to the end of the log.
        const std::string message = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t cseq = message.find("\nCSeq: ");
        // Keeps only responses with a CSeq. Requests start with their method, not "SIP/2.0 ", and
        // 1xx provisional answers have '1' as the first digit of the status code at offset 8.
        if (message.rfind("SIP/2.0 ", 0) != 0 || message.compare(8, 1, "1") == 0 || cseq == std::string::npos)
            continue;
        // The CSeq line, including its leading newline, up to the CR, for example "\nCSeq: 2
        // INVITE".
        const std::string cseqLine = message.substr(cseq, message.find('\r', cseq) - cseq);
        // Answers to other methods, such as BYE, fail the " INVITE" suffix check. A retransmitted
        // final answer repeats the CSeq of the one just kept, so only its first copy is taken.
        if (cseqLine.size() > 7 && cseqLine.compare(cseqLine.size() - 7, 7, " INVITE") == 0 && cseqLine != lastCSeq) {
            answers.push_back(message);
            lastCSeq = cseqLine;
        }
    }
    return answers;
}

// Every test gets a fresh Phone registered as user85, a fresh recordings directory, and a twinkle
// started with the suite's signal to play. The signal files themselves are written once per suite.
class TwinkleInterop : public ::testing::Test {
protected:
    // The default of no options serves the plain TEST_F tests; TwinkleInteropHold passes its hold
    // variant here.
    explicit TwinkleInterop(const std::vector<std::string> &twinkleOptions = {})
        : twinkle(withSignal(twinkleOptions)) {}

    // gtest runs this before constructing any fixture of the suite, so dir is set when the twinkle
    // member's options call twinkleSignal(). Both signals have clicks at 0.3 s and 4.0 s.
    static void SetUpTestSuite() {
        dir = interop::freshRunDir("signals");
        ASSERT_TRUE(writeTestSignal(phoneSignal(), {phoneTone, {0.3, 4.0}}));
        ASSERT_TRUE(writeTestSignal(twinkleSignal(), {twinkleTone, {0.3, 4.0}}));
    }
    static std::string phoneSignal() { return dir + "/from-phone.wav"; }
    static std::string twinkleSignal() { return dir + "/from-twinkle.wav"; }
    // Takes the options by value and appends --play after them, so the caller's options come
    // first.
    static std::vector<std::string> withSignal(std::vector<std::string> options) {
        options.insert(options.end(), {"--play", twinkleSignal()});
        return options;
    }

    // Runs after construction: Phone registered in its constructor, and twinkle was started as a
    // member.
    void SetUp() override {
        ASSERT_TRUE(phone.registered);
        // Started means registered.
        ASSERT_TRUE(twinkle.started()) << twinkle.output();
    }

    std::string phoneHeard() const { return recordings + "/at-phone.wav"; }
    std::string twinkleHeard() const { return recordings + "/at-twinkle.wav"; }

    // The order matters. Our agent reports the answer first, processAnswer must be called before
    // it reports audio, and media starts only after that. The report list is therefore exactly
    // answer, connection, audio.
    void phoneCallsTwinkle() {
        phone.useFiles(phoneSignal(), phoneHeard());
        phone.agent.call(TwinklePeer::user(), TwinklePeer::user(), registrar());
        ASSERT_TRUE(twinkle.waitFor("Line 1: incoming call")) << twinkle.output();
        twinkle.send("answer");
        ASSERT_TRUE(phone.listener.waitFor("answer ")) << ::testing::PrintToString(phone.listener.reports());
        phone.agent.processAnswer(TwinklePeer::user(), registrar());
        ASSERT_TRUE(phone.listener.waitFor("audio"));
        phone.agent.startMedia();
        ASSERT_TRUE(twinkle.waitFor("Line 1: call established")) << twinkle.output();
        EXPECT_EQ(phone.listener.reports(), (std::vector<std::string>{"answer twink " + registrar(),
                                                                      "invite 1 Connection Established", "audio"}));
        // twinkle's recording starts only once it reports the call established.
        twinkle.record(twinkleHeard());
    }

    void twinkleCallsPhone() {
        phone.useFiles(phoneSignal(), phoneHeard());
        twinkle.send("call " + phone.uri());
        ASSERT_TRUE(phone.listener.waitFor("incomingCall ")) << twinkle.output();
        // The caller hears ringing before the answer. Answered at once, the
        // 200 may overtake the 180 in the proxy, which then drops the 180.
        EXPECT_TRUE(twinkle.waitFor("Line 1: received 180 Ringing")) << twinkle.output();
        phone.agent.acceptIncomingCall(TwinklePeer::user(), "127.0.0.1:0");
        ASSERT_TRUE(phone.listener.waitFor("audio"));
        phone.agent.startMedia();
        ASSERT_TRUE(twinkle.waitFor("Line 1: far end answered call")) << twinkle.output();
        // Wait for our side's Connected as well, because the ACK may arrive after twinkle reports
        // the answer.
        ASSERT_TRUE(phone.listener.waitFor("invite 1 Connected"));
        EXPECT_EQ(phone.listener.reports(),
                  (std::vector<std::string>{"incomingCall twink 127.0.0.1:0", "audio", "invite 1 Connected"}));
        twinkle.record(twinkleHeard());
    }

    // Talks for a while, one side hangs up, and each recording holds the other's speech.
    // The phone hangs up the call that twinkle placed: twinkle's address
    // carries no port.
    void talkAndHangUp(bool phoneHangsUp) {
        // Four seconds covers the signal's second click at 4.0 s only partly; the speech and tone
        // run throughout.
        std::this_thread::sleep_for(4s);
        if (phoneHangsUp) {
            // The call we placed is ended by the registrar's address instead (see
            // ACallCancelledByEitherCallerEndsOnBothSides).
            phone.agent.endCall(TwinklePeer::user(), "127.0.0.1");
            EXPECT_TRUE(twinkle.waitFor("Line 1: far end ended call")) << twinkle.output();
        } else {
            twinkle.send("bye");
            EXPECT_TRUE(twinkle.waitFor("Line 1: call ended")) << twinkle.output();
        }
        // Both ways of hanging up must reach our agent as a termination report.
        EXPECT_TRUE(phone.listener.waitFor("terminated twink ")) << ::testing::PrintToString(phone.listener.reports());
        // Both recorders are stopped before the files are read, so each WAV is complete.
        twinkle.stopRecording();
        phone.stopMedia();
        // Each check passes the far side's tone first and the recorder's own tone second.
        EXPECT_TRUE(holdsAudioFrom(twinkleHeard(), phoneTone, twinkleTone));
        EXPECT_TRUE(holdsAudioFrom(phoneHeard(), twinkleTone, phoneTone));
    }

    static std::string dir;
    // Members are built in declaration order, so the phone is registered before twinkle starts.
    Phone phone{"user85", "secret"};
    std::string recordings = interop::freshRunDir("recordings");
    TwinklePeer twinkle;
};
std::string TwinkleInterop::dir;

TEST_F(TwinkleInterop, MessagesGoBothWays) {
    phone.agent.sendMessageTo(TwinklePeer::user(), registrar(), "hello twinkle");
    // The notice and the message text are waited for separately.
    EXPECT_TRUE(twinkle.waitFor("Received message")) << twinkle.output();
    EXPECT_TRUE(twinkle.waitFor("hello twinkle")) << twinkle.output();

    // The text is quoted so that twinkle's command takes it as one argument.
    twinkle.send("message " + phone.uri() + " \"hello phone\"");
    ASSERT_TRUE(phone.listener.waitFor("message ")) << twinkle.output();
    EXPECT_EQ(phone.listener.reports(), std::vector<std::string>{"message twink 127.0.0.1:0 hello phone"});
}

TEST_F(TwinkleInterop, TwinkleRefusesPresenceSubscriptionsAndIsReportedOffline) {
    // twinkle leaves presence to a server: it answers a SUBSCRIBE 489.
    phone.agent.subscribe(TwinklePeer::user(), TwinklePeer::user(), registrar());
    // The final 0 in the report follows twinkle's 489 answer to the SUBSCRIBE.
    ASSERT_TRUE(phone.listener.waitFor("subscription ")) << twinkle.output();
    EXPECT_TRUE(twinkle.waitForInLog("SIP/2.0 489"));
    EXPECT_EQ(phone.listener.reports(), std::vector<std::string>{"subscription twink " + registrar() + " 0"});
}

TEST_F(TwinkleInterop, PhoneCallsTwinkleBothHearEachOtherAndTwinkleHangsUp) {
    phoneCallsTwinkle();
    talkAndHangUp(false);
}

TEST_F(TwinkleInterop, TwinkleCallsPhoneBothHearEachOtherAndThePhoneHangsUp) {
    twinkleCallsPhone();
    talkAndHangUp(true);
}

TEST_F(TwinkleInterop, ACallCancelledByEitherCallerEndsOnBothSides) {
    // twinkle cancels its own call with "bye" before the answer.
    twinkle.send("call " + phone.uri());
    ASSERT_TRUE(phone.listener.waitFor("incomingCall ")) << twinkle.output();
    twinkle.send("bye");
    EXPECT_TRUE(twinkle.waitForInLog("CANCEL sip:"));
    EXPECT_TRUE(phone.listener.waitFor("terminated twink ")) << ::testing::PrintToString(phone.listener.reports());
    EXPECT_TRUE(twinkle.waitFor("Line 1: call ended")) << twinkle.output();

    // Cleared so that the second half's reports stand alone.
    phone.listener.clear();
    phone.agent.call(TwinklePeer::user(), TwinklePeer::user(), registrar());
    ASSERT_TRUE(twinkle.waitFor("Line 1: incoming call")) << twinkle.output();
    // Our endCall before any answer reaches twinkle as a cancel. The call we placed is addressed
    // by the registrar, as in the call itself.
    phone.agent.endCall(TwinklePeer::user(), registrar());
    EXPECT_TRUE(twinkle.waitFor("Line 1: far end cancelled call")) << twinkle.output();
    EXPECT_TRUE(phone.listener.waitFor("terminated twink ")) << ::testing::PrintToString(phone.listener.reports());
}

TEST_F(TwinkleInterop, ACallRejectedByEitherCalleeEndsOnBothSides) {
    phone.agent.call(TwinklePeer::user(), TwinklePeer::user(), registrar());
    ASSERT_TRUE(twinkle.waitFor("Line 1: incoming call")) << twinkle.output();
    twinkle.send("reject");
    ASSERT_TRUE(phone.listener.waitFor("terminated twink ")) << ::testing::PrintToString(phone.listener.reports());
    // twinkle's reject shows up as a failed INVITE and a termination marked busy.
    EXPECT_EQ(phone.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated twink " + registrar() + " busy"}));

    phone.listener.clear();
    twinkle.send("call " + phone.uri());
    ASSERT_TRUE(phone.listener.waitFor("incomingCall ")) << twinkle.output();
    // Rejected by the same address that the incoming-call report gave.
    phone.agent.rejectIncomingCall(TwinklePeer::user(), "127.0.0.1:0");
    EXPECT_TRUE(twinkle.waitFor("Line 1: call failed")) << twinkle.output();
}

// How twinkle holds, and the direction our answer must give.
struct HoldCase {
    std::string variant;   // twinkle's hold_variant
    std::string offer;     // what its hold re-INVITE carries
    std::string direction; // our answer's direction attribute
};

// Lets gtest print a case by its variant in failure messages.
void PrintTo(const HoldCase &hold, std::ostream *out) { *out << hold.variant; }

class TwinkleInteropHold : public TwinkleInterop, public ::testing::WithParamInterface<HoldCase> {
protected:
    // GetParam is already usable in a TEST_P fixture's constructor, so twinkle starts with the
    // variant under test.
    TwinkleInteropHold() : TwinkleInterop({"--hold-variant", GetParam().variant}) {}
};

TEST_P(TwinkleInteropHold, SilencesOurMediaUntilTwinkleResumes) {
    twinkleCallsPhone();
    // Capture starts only once the call is up, on twinkle's RTP ports.
    interop::RtpCapture rtp(recordings, twinkle.rtpPorts());
    ASSERT_TRUE(rtp.started());

    // Hold and retrieve each count as done only when twinkle reports its re-INVITE accepted.
    interop::expectSilentHoldAndLiveResume(
        rtp,
        [&] {
            twinkle.send("hold");
            return twinkle.waitFor("Line 1: re-INVITE successful");
        },
        [&] {
            twinkle.send("retrieve");
            return twinkle.waitFor("Line 1: re-INVITE successful");
        });
    EXPECT_TRUE(twinkle.waitForInLog(GetParam().offer));
    // Our answers: to the call, to the hold, to the resume.
    std::vector<std::string> answers;
    // twinkle sends every INVITE here, so the answers it received are ours. The 200s are, in
    // order: the answer to the call, to the hold, and to the resume.
    for (const std::string &answer : inviteAnswersIn(twinkle.logPath()))
        if (answer.rfind("SIP/2.0 200", 0) == 0)
            answers.push_back(answer);
    ASSERT_EQ(answers.size(), 3u);
    // The CRLF after the attribute makes it match a whole SDP line.
    EXPECT_NE(answers[1].find(GetParam().direction + "\r\n"), std::string::npos) << answers[1];
    // The resume answer must carry no attribute that keeps the stream held.
    for (const char *held : {"a=recvonly", "a=inactive", "a=sendonly"})
        EXPECT_EQ(answers[2].find(held), std::string::npos) << answers[2];
    // The hold must not end the call.
    EXPECT_EQ(phone.listener.count("terminated"), 0u);

    twinkle.send("bye");
    EXPECT_TRUE(phone.listener.waitFor("terminated twink "));
}

INSTANTIATE_TEST_SUITE_P(HoldVariants, TwinkleInteropHold,
                         ::testing::Values(HoldCase{"rfc3264", "a=sendonly", "a=recvonly"},
                                           HoldCase{"rfc2543", "c=IN IP4 0.0.0.0", "a=inactive"}),
                         [](const ::testing::TestParamInfo<HoldCase> &info) { return info.param.variant; });

} // namespace
