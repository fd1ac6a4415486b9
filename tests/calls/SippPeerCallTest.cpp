// Calls with a scripted sipp peer at the far end, for what two copies of
// this program never send each other.
#include "CallPeers.h"
#include "SippRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Request URI for the sipp peer, user "peer" on loopback at `port`.
std::string sippAddress(int port) { return "sip:peer@127.0.0.1:" + std::to_string(port); }

// A sipp UAS on a free port, listening before the test goes on.
struct SippCallee {
    // sipp is started on a port chosen first; whether it listens is only recorded, so each test
    // asserts `listening` itself.
    explicit SippCallee(const std::string &scenario)
        : port(testbed::freeUdpPort()), sipp(callsScenario(scenario), {"-p", std::to_string(port)}) {
        listening = testbed::waitForUdpListener(port);
    }
    int port;
    testbed::SippRunner sipp;
    bool listening = false;
};

TEST(SippPeer, AnswerWithSpeexWideBandOnPayload100IsTaken) {
    CallPeer caller;
    SippCallee callee("uas_speex16k.xml");
    ASSERT_TRUE(callee.listening);
    caller.inviteTo(sippAddress(callee.port));
    // By the time "invite 1 " is reported the answer report is already there, as the order checked
    // below shows, so reportedPeer finds it.
    ASSERT_TRUE(caller.listener.waitFor("invite 1 "));
    caller.run([&] { caller.calls.processAnswer(reportedPeer(caller.listener, "answer")); });
    ASSERT_TRUE(caller.listener.waitFor("audio"));
    caller.run([&] {
        EXPECT_EQ(caller.negotiator.selectedPayloadType, 100);
        EXPECT_EQ(caller.negotiator.selectedClockRate, 16000);
        EXPECT_EQ(caller.negotiator.remoteDescription.port, 24000);
    });
    std::string peer = "peer 127.0.0.1:" + std::to_string(callee.port);
    EXPECT_EQ(caller.listener.reports(),
              (std::vector<std::string>{"answer " + peer, "invite 1 Connection Established", "audio"}));
    caller.run([&] { caller.calls.hangUp(SipUri::parse(sippAddress(callee.port))); });
    EXPECT_EQ(callee.sipp.wait(), 0) << callee.sipp.logPath();
    ASSERT_TRUE(caller.listener.waitFor("terminated "));
    // "here" because this side sent the BYE.
    EXPECT_EQ(caller.listener.reports().back(), "terminated " + peer + " here");
    // The ended call leaves no handle behind.
    std::size_t handles = 1;
    // Starts at 1 so the loop runs; polls up to 50 times, 20 ms apart (about 1 s), reading the
    // count on the dialog thread.
    for (int waited = 0; waited < 50 && handles != 0; ++waited) {
        std::this_thread::sleep_for(20ms);
        caller.run([&] { handles = caller.endpoint.handleCount(); });
    }
    EXPECT_EQ(handles, 0u);
}

TEST(SippPeer, ReferNotifiesAreAnsweredAndHandedOn) {
    CallPeer caller;
    SippCallee callee("uas_refer.xml");
    ASSERT_TRUE(callee.listening);
    caller.inviteTo(sippAddress(callee.port));
    ASSERT_TRUE(caller.listener.waitFor("invite 1 "));
    caller.run([&] { caller.calls.refer(SipUri::parse("sip:carol@127.0.0.1:15999")); });
    // Both NOTIFYs reach the handler; sipp checks each got its 200.
    for (int waited = 0; waited < 100; ++waited) {
        std::size_t seen = 0;
        caller.run([&] { seen = caller.referNotifies.size(); });
        if (seen >= 2)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // Subscription-State of the two NOTIFYs in arrival order.
    caller.run([&] { EXPECT_EQ(caller.referNotifies, (std::vector<std::string>{"active", "terminated"})); });
    caller.run([&] { caller.calls.hangUp(SipUri::parse(sippAddress(callee.port))); });
    EXPECT_EQ(callee.sipp.wait(), 0) << callee.sipp.logPath();
    // REFER NOTIFYs are handed to the handler, not reported as subscriptions.
    EXPECT_EQ(caller.listener.count("subscription"), 0u);
}

// Same REFER scenario, but through SipUserAgent, whose listener must likewise get no subscription
// report.
TEST(SippPeer, ReferNotifiesOfAUserAgentCallChangeNoPresence) {
    Phone alice("alice", "alicepw");
    ASSERT_TRUE(alice.registered);
    SippCallee callee("uas_refer.xml");
    ASSERT_TRUE(callee.listening);
    alice.agent.call("peer", "peer", "127.0.0.1:" + std::to_string(callee.port));
    ASSERT_TRUE(alice.listener.waitFor("invite 1 "));
    alice.agent.refer("carol", "carol", registrar(), "group", "127.0.0.1:15998");
    // Gives the REFER and its NOTIFYs time to pass before the hang-up.
    std::this_thread::sleep_for(500ms);
    alice.agent.endCall("peer", "127.0.0.1:" + std::to_string(callee.port));
    EXPECT_EQ(callee.sipp.wait(), 0) << callee.sipp.logPath();
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.count("subscription"), 0u);
}

// sipp calls the call module's endpoint directly.
struct SippCaller {
    // sipp calls user alice at `calleePort` as soon as this is constructed.
    SippCaller(const std::string &scenario, int calleePort)
        : sipp(callsScenario(scenario), {"-s", "alice"}, 10, calleePort) {}
    testbed::SippRunner sipp;
};

TEST(SippPeer, OffersThatCannotBecomeACallAreRefused) {
    struct Case {
        const char *scenario;
        bool reported; // rings until accept refuses it, or refused at once
    };
    for (Case c : {Case{"uac_static_offer.xml", true}, Case{"uac_no_offer.xml", false}}) {
        SCOPED_TRACE(c.scenario);
        // A fresh callee each case, so one case's reports never count in the next.
        CallPeer callee;
        SippCaller caller(c.scenario, callee.port());
        if (c.reported) {
            ASSERT_TRUE(callee.listener.waitFor("incomingCall "));
            callee.run([&] { callee.calls.accept(reportedPeer(callee.listener, "incomingCall")); });
        }
        EXPECT_EQ(caller.sipp.wait(), 0) << caller.sipp.logPath();
        // Leaves time for a late audio report to show up before counting.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(callee.listener.count("audio"), 0u);
        EXPECT_EQ(callee.listener.count("incomingCall"), c.reported ? 1u : 0u);
    }
}

// A new offer inside an established call is answered without ringing again:
// 200 when a codec matches, else 488 with the call's media left as it was.
TEST(SippPeer, NewOfferInsideTheCallIsAnsweredWithoutRingingAgain) {
    struct Case {
        const char *scenario;
        // Remote media port after the call: the accepted re-offer moves it to 24002, the refused
        // one leaves the first offer's 24000.
        int remotePort;
    } cases[] = {
        {"uac_reinvite.xml", 24002},
        {"uac_reinvite_unknown_codec.xml", 24000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        CallPeer callee;
        SippCaller caller(c.scenario, callee.port());
        ASSERT_TRUE(callee.listener.waitFor("incomingCall "));
        callee.run([&] { callee.calls.accept(reportedPeer(callee.listener, "incomingCall")); });
        EXPECT_EQ(caller.sipp.wait(), 0) << caller.sipp.logPath();
        ASSERT_TRUE(callee.listener.waitFor("terminated "));
        EXPECT_EQ(callee.listener.count("incomingCall"), 1u);
        callee.run([&] {
            EXPECT_EQ(callee.negotiator.remoteDescription.port, c.remotePort);
            // Payload 100 in both cases, so a refused re-offer leaves the selected codec alone
            // too.
            EXPECT_EQ(callee.negotiator.selectedPayloadType, 100);
        });
    }
}

} // namespace
