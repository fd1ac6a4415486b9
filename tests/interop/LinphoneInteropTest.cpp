// Our user agent against linphonec, both registered at the test registrar:
// messages, presence, calls both ways with audio checked at both ends,
// a transfer by REFER and a hold by re-INVITE.
#include "InteropChecks.h"
#include "InteropPhone.h"
#include "TestSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using interop::holdsAudioFrom;
using interop::LinphonePeer;
using interop::Phone;
using interop::registrar;

namespace {

// Each direction has its own marker tone, so a recording tells whose audio it holds.
constexpr double phoneTone = 600.0;
constexpr double linphoneTone = 1500.0;

class LinphoneInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = interop::freshRunDir("signals");
        ASSERT_TRUE(writeTestSignal(phoneSignal(), {phoneTone, {0.3, 4.0}}));
        ASSERT_TRUE(writeTestSignal(linphoneSignal(), {linphoneTone, {0.3, 4.0}}));
    }
    static std::string phoneSignal() { return dir + "/from-phone.wav"; }
    static std::string linphoneSignal() { return dir + "/from-linphone.wav"; }

    void SetUp() override {
        ASSERT_TRUE(phone.registered);
        ASSERT_TRUE(linphone.started()) << linphone.output();
    }

    std::string linphoneUri() const { return "sip:" + LinphonePeer::user() + "@127.0.0.1"; }

    // Talks for a while, then linphone hangs up and both recordings are closed.
    void talkAndHangUp(const std::string &phoneRecording, const std::string &linphoneRecording) {
        std::this_thread::sleep_for(4s);
        linphone.send("terminate");
        ASSERT_TRUE(phone.listener.waitFor("terminated "));
        ASSERT_TRUE(linphone.waitFor("ended"));
        phone.stopMedia();
        EXPECT_TRUE(holdsAudioFrom(linphoneRecording, phoneTone, linphoneTone));
        EXPECT_TRUE(holdsAudioFrom(phoneRecording, linphoneTone, phoneTone));
    }

    static std::string dir;
    Phone phone{"user80", "secret"};
    std::string recordings = interop::freshRunDir("recordings");
    LinphonePeer linphone{{"--play", linphoneSignal(), "--record", recordings + "/at-linphone.wav"}};
};
std::string LinphoneInterop::dir;

TEST_F(LinphoneInterop, MessagesGoBothWays) {
    phone.agent.sendMessageTo(LinphonePeer::user(), registrar(), "hello linphone");
    EXPECT_TRUE(linphone.waitFor("Message received from sip:user80@127.0.0.1: hello linphone"))
        << linphone.output();

    // linphonec drops the port of a chat address: the registrar's route brings it to us.
    linphone.send("chat " + phone.uri() + " hello phone");
    ASSERT_TRUE(phone.listener.waitFor("message "));
    EXPECT_EQ(phone.listener.reports(), std::vector<std::string>{"message linph 127.0.0.1:0 hello phone"});
}

TEST_F(LinphoneInterop, PresenceIsSeenBothWays) {
    // linphonec subscribes to a friend it adds; our NOTIFY says open. It
    // prints presence only to its debug log.
    linphone.send("friend add \"phone\" " + phone.uri());
    EXPECT_TRUE(linphone.waitForInLog("<" + phone.uri() + ">] has presence [open]")) << linphone.output();

    // It holds back its NOTIFY to subscribers it does not know: we are its friend now.
    phone.agent.subscribe(LinphonePeer::user(), LinphonePeer::user(), registrar());
    EXPECT_TRUE(phone.listener.waitFor("subscription linph 127.0.0.1:0 1"))
        << ::testing::PrintToString(phone.listener.reports());
}

TEST_F(LinphoneInterop, PhoneCallsLinphoneAndBothHearEachOther) {
    const std::string heard = recordings + "/at-phone.wav";
    phone.useFiles(phoneSignal(), heard);
    phone.agent.call(LinphonePeer::user(), LinphonePeer::user(), registrar());
    ASSERT_TRUE(linphone.waitFor("Receiving new incoming call")) << linphone.output();
    linphone.send("answer");
    ASSERT_TRUE(phone.listener.waitFor("answer ")) << ::testing::PrintToString(phone.listener.reports());
    phone.agent.processAnswer(LinphonePeer::user(), registrar());
    ASSERT_TRUE(phone.listener.waitFor("audio"));
    EXPECT_EQ(phone.listener.reports(), (std::vector<std::string>{"answer linph " + registrar(),
                                                                  "invite 1 Connection Established", "audio"}));
    phone.agent.startMedia();
    talkAndHangUp(heard, recordings + "/at-linphone.wav");
}

TEST_F(LinphoneInterop, LinphoneCallsPhoneAndBothHearEachOther) {
    const std::string heard = recordings + "/at-phone.wav";
    phone.useFiles(phoneSignal(), heard);
    linphone.send("call " + phone.uri());
    ASSERT_TRUE(phone.listener.waitFor("incomingCall ")) << linphone.output();
    // The caller hears ringing before the answer. Answered at once, the 200
    // may overtake the 180 in the proxy, which then drops the 180.
    EXPECT_TRUE(linphone.waitFor(" ringing.")) << linphone.output();
    phone.agent.acceptIncomingCall(LinphonePeer::user(), "127.0.0.1:0");
    ASSERT_TRUE(phone.listener.waitFor("audio"));
    phone.agent.startMedia();
    ASSERT_TRUE(linphone.waitFor("connected")) << linphone.output();
    // Our side is connected once linphone's ACK arrives, which may be a moment after linphone says so.
    ASSERT_TRUE(phone.listener.waitFor("invite 1 Connected"));
    EXPECT_EQ(phone.listener.reports(),
              (std::vector<std::string>{"incomingCall linph 127.0.0.1:0", "audio", "invite 1 Connected"}));
    talkAndHangUp(heard, recordings + "/at-linphone.wav");
}

TEST_F(LinphoneInterop, HoldByLinphoneSilencesOurMediaUntilItResumes) {
    phone.useFiles(phoneSignal(), recordings + "/at-phone.wav");
    linphone.send("call " + phone.uri());
    ASSERT_TRUE(phone.listener.waitFor("incomingCall "));
    phone.agent.acceptIncomingCall(LinphonePeer::user(), "127.0.0.1:0");
    ASSERT_TRUE(phone.listener.waitFor("audio"));
    phone.agent.startMedia();
    ASSERT_TRUE(linphone.waitFor("connected")) << linphone.output();
    interop::RtpCapture rtp(recordings, linphone.rtpPorts());
    ASSERT_TRUE(rtp.started());

    // Each step is a re-INVITE (a=sendonly, then a=sendrecv) that we must
    // answer 200 for linphonec to move on.
    interop::expectSilentHoldAndLiveResume(
        rtp,
        [&] {
            linphone.send("pause");
            return linphone.waitForInLog("from state LinphoneCallPausing to LinphoneCallPaused");
        },
        [&] {
            linphone.send("resume");
            return linphone.waitForInLog("from state LinphoneCallResuming to LinphoneCallStreamsRunning");
        });
    EXPECT_EQ(phone.listener.count("terminated"), 0u);

    linphone.send("terminate");
    EXPECT_TRUE(phone.listener.waitFor("terminated linph "));
}

TEST_F(LinphoneInterop, ReferSendsLinphoneToAThirdParty) {
    Phone third{"user81", "secret"};
    ASSERT_TRUE(third.registered);
    linphone.send("call " + phone.uri());
    ASSERT_TRUE(phone.listener.waitFor("incomingCall "));
    phone.agent.acceptIncomingCall(LinphonePeer::user(), "127.0.0.1:0");
    ASSERT_TRUE(linphone.waitFor("connected")) << linphone.output();
    ASSERT_TRUE(phone.listener.waitFor("invite 1 Connected"));

    phone.agent.refer(third.user, third.user, registrar(), "", "");
    ASSERT_TRUE(third.listener.waitFor("incomingCall ")) << linphone.output();
    EXPECT_EQ(third.listener.reports(), std::vector<std::string>{"incomingCall linph 127.0.0.1:0"});
    third.agent.acceptIncomingCall(LinphonePeer::user(), "127.0.0.1:0");
    EXPECT_TRUE(third.listener.waitFor("invite 1 Connected")) << linphone.output();
}

} // namespace
