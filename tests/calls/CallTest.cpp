// Calls between two user agents registered at the test registrar, which
// challenges every INVITE and record-routes the dialog.
#include "CallPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

class TwoPhones : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(alice.registered);
        ASSERT_TRUE(bob.registered);
    }

    // alice calls bob and waits until bob's phone rings.
    void ring() {
        alice.agent.call("bob", "bob", registrar());
        ASSERT_TRUE(bob.listener.waitFor("incomingCall "));
        EXPECT_EQ(bob.listener.reports(), std::vector<std::string>{"incomingCall alice " + registrar()});
    }

    // Rings, bob accepts, alice takes the answer: both sides may start media.
    void establish() {
        ring();
        bob.agent.acceptIncomingCall("alice", registrar());
        ASSERT_TRUE(alice.listener.waitFor("invite 1 "));
        ASSERT_TRUE(bob.listener.waitFor("invite 1 "));
        alice.agent.processAnswer("bob", registrar());
        ASSERT_TRUE(alice.listener.waitFor("audio"));
        EXPECT_EQ(alice.listener.reports(),
                  (std::vector<std::string>{"answer bob " + registrar(), "invite 1 Connection Established", "audio"}));
        EXPECT_EQ(bob.listener.reports(), (std::vector<std::string>{"incomingCall alice " + registrar(), "audio",
                                                                    "invite 1 Connected"}));
        alice.listener.clear();
        bob.listener.clear();
    }

    Phone alice{"alice", "alicepw"};
    Phone bob{"bob", "bobpw"};
};

TEST_F(TwoPhones, AcceptedCallEndsOnBothSidesWhoeverHangsUp) {
    struct Case {
        const char *name;
        bool callerHangsUp;
    };
    for (Case c : {Case{"caller hangs up", true}, Case{"callee hangs up", false}}) {
        SCOPED_TRACE(c.name);
        establish();
        if (c.callerHangsUp)
            alice.agent.endCall("bob", registrar());
        else
            bob.agent.endCall("alice", registrar());
        ASSERT_TRUE(alice.listener.waitFor("terminated "));
        ASSERT_TRUE(bob.listener.waitFor("terminated "));
        // Each side learns which peer the call was with, and who ended it:
        // the 200 that answers a BYE is not the peer hanging up.
        const char *aliceEnd = c.callerHangsUp ? " here" : " peer";
        const char *bobEnd = c.callerHangsUp ? " peer" : " here";
        EXPECT_EQ(alice.listener.reports(), std::vector<std::string>{"terminated bob " + registrar() + aliceEnd});
        EXPECT_EQ(bob.listener.reports(), std::vector<std::string>{"terminated alice " + registrar() + bobEnd});
        alice.listener.clear();
        bob.listener.clear();
    }
}

TEST_F(TwoPhones, RejectedCallFailsAndTheCallerLearnsWhichPeerEnded) {
    ring();
    bob.agent.rejectIncomingCall("alice", registrar());
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated bob " + registrar() + " unreachable"}));
    ASSERT_TRUE(bob.listener.waitFor("terminated "));
    EXPECT_EQ(bob.listener.reports().back(), "terminated alice " + registrar() + " here");
    // A later accept finds nothing to answer.
    bob.agent.acceptIncomingCall("alice", registrar());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bob.listener.count("audio"), 0u);
}

TEST_F(TwoPhones, HangingUpWhileRingingCancelsTheCall) {
    ring();
    alice.agent.endCall("bob", registrar());
    ASSERT_TRUE(bob.listener.waitFor("terminated "));
    EXPECT_EQ(bob.listener.reports().back(), "terminated alice " + registrar() + " peer");
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated bob " + registrar() + " here"}));
    // The callee can no longer take the call its caller gave up.
    bob.agent.acceptIncomingCall("alice", registrar());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bob.listener.count("audio"), 0u);
    EXPECT_EQ(alice.listener.count("answer"), 0u);
}

TEST_F(TwoPhones, ReferInsideTheCallLeavesTheReferredCallRunning) {
    establish();
    alice.agent.refer("carol", "carol", registrar(), "group", "127.0.0.1:15998");
    std::this_thread::sleep_for(500ms);
    // The REFER reaches bob's call, which reports nothing of it.
    EXPECT_TRUE(bob.listener.reports().empty());
    EXPECT_TRUE(alice.listener.reports().empty());
    bob.agent.endCall("alice", registrar());
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(), std::vector<std::string>{"terminated bob " + registrar() + " peer"});
}

TEST_F(TwoPhones, SecondCallerDuringACallIsBusyAndTheCallGoesOn) {
    establish();
    Phone carol("carol", "carolpw");
    ASSERT_TRUE(carol.registered);
    carol.agent.call("bob", "bob", registrar());
    ASSERT_TRUE(carol.listener.waitFor("terminated "));
    EXPECT_EQ(carol.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated bob " + registrar() + " busy"}));
    // bob never heard of it, and bob's own call is the one a hang-up ends.
    EXPECT_TRUE(bob.listener.reports().empty());
    bob.agent.endCall("alice", registrar());
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(), std::vector<std::string>{"terminated bob " + registrar() + " peer"});
}

// Every command names its peer: one that names another peer, or a call
// that is gone, does nothing. A call bob places ends the one ringing at
// bob first, so a later Accept of it answers nothing (no 200 without SDP).
TEST_F(TwoPhones, CommandsForAnotherPeerOrAGoneCallDoNothing) {
    ring();
    bob.agent.acceptIncomingCall("carol", registrar());
    bob.agent.rejectIncomingCall("carol", registrar());
    bob.agent.endCall("carol", registrar());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bob.listener.reports(), std::vector<std::string>{"incomingCall alice " + registrar()});
    EXPECT_EQ(alice.listener.count("terminated"), 0u);

    Phone carol("carol", "carolpw");
    ASSERT_TRUE(carol.registered);
    bob.listener.clear();
    bob.agent.call("carol", "carol", registrar());
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports().back(), "terminated bob " + registrar() + " unreachable");
    ASSERT_TRUE(carol.listener.waitFor("incomingCall bob "));
    carol.agent.acceptIncomingCall("bob", registrar());
    ASSERT_TRUE(bob.listener.waitFor("answer carol "));
    bob.agent.acceptIncomingCall("alice", registrar());
    bob.agent.processAnswer("alice", registrar());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bob.listener.count("audio"), 0u);
    bob.agent.processAnswer("carol", registrar());
    EXPECT_TRUE(bob.listener.waitFor("audio"));
    EXPECT_EQ(bob.listener.reports().front(), "terminated alice " + registrar() + " here");
    bob.agent.endCall("carol", registrar());
    EXPECT_TRUE(carol.listener.waitFor("terminated bob "));
}

struct PhoneEndCase {
    const char *name;
    // What bob, with carol's call ringing, does (alice and dave are free).
    void (*act)(Phone &bob, Phone &dave);
    const char *carolEnd; // how carol's call ended at carol
    std::vector<std::string> bobAfterRing;
};

// The ends bob's phone makes by itself name the caller, so its dialog closes.
TEST_F(TwoPhones, EndsThePhoneMakesItselfNameTheirPeer) {
    const PhoneEndCase cases[] = {
        {"a newer caller", [](Phone &, Phone &dave) { dave.agent.call("bob", "bob", registrar()); }, " busy",
         {"terminated carol " + registrar() + " dropped", "incomingCall dave " + registrar()}},
        // One call at a time: the ringing call ends first, as bob's own end.
        {"bob's own call", [](Phone &bob, Phone &) { bob.agent.call("nobody", "nobody", registrar()); },
         " unreachable",
         {"terminated carol " + registrar() + " here", "invite 0 Call Failed",
          "terminated nobody " + registrar() + " unreachable"}},
    };
    Phone carol("carol", "carolpw");
    Phone dave("dave", "davepw");
    ASSERT_TRUE(carol.registered && dave.registered);
    for (const PhoneEndCase &c : cases) {
        SCOPED_TRACE(c.name);
        carol.agent.call("bob", "bob", registrar());
        ASSERT_TRUE(bob.listener.waitFor("incomingCall carol "));
        bob.listener.clear();
        c.act(bob, dave);
        ASSERT_TRUE(carol.listener.waitFor("terminated "));
        EXPECT_EQ(carol.listener.reports().back(), "terminated bob " + registrar() + c.carolEnd);
        ASSERT_TRUE(bob.listener.waitForCount("", c.bobAfterRing.size()));
        EXPECT_EQ(bob.listener.reports(), c.bobAfterRing);
        dave.agent.endCall("bob", registrar());
        std::this_thread::sleep_for(300ms);
        for (Phone *p : {&bob, &carol, &dave})
            p->listener.clear();
    }
}

TEST(RingTime, UnansweredCallEndsAfterTheRingTimeNamingTheCaller) {
    setenv("QUOR_SIP_RING_MS", "800", 1);
    Phone bob("bob", "bobpw");
    unsetenv("QUOR_SIP_RING_MS");
    Phone alice("alice", "alicepw");
    ASSERT_TRUE(alice.registered && bob.registered);
    alice.agent.call("bob", "bob", registrar());
    ASSERT_TRUE(bob.listener.waitFor("terminated "));
    EXPECT_EQ(bob.listener.reports(), (std::vector<std::string>{"incomingCall alice " + registrar(),
                                                                "terminated alice " + registrar() + " dropped"}));
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports().back(), "terminated bob " + registrar() + " unreachable");
}

TEST_F(TwoPhones, CallToAnUnregisteredUserFails) {
    alice.agent.call("carol", "carol", registrar());
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated carol " + registrar() + " unreachable"}));
}

} // namespace

namespace {

TEST(TwoCopies, NegotiateSpeexWideBandOnPayload100BothWays) {
    CallPeer caller, callee;
    caller.inviteTo("sip:bob@127.0.0.1:" + std::to_string(callee.port()));
    ASSERT_TRUE(callee.listener.waitFor("incomingCall "));
    callee.run([&] { callee.calls.accept(reportedPeer(callee.listener, "incomingCall")); });
    ASSERT_TRUE(caller.listener.waitFor("answer "));
    caller.run([&] { caller.calls.processAnswer(reportedPeer(caller.listener, "answer")); });
    ASSERT_TRUE(caller.listener.waitFor("audio"));
    ASSERT_TRUE(callee.listener.waitFor("audio"));
    for (CallPeer *side : {&caller, &callee})
        side->run([&] {
            EXPECT_EQ(side->negotiator.selectedPayloadType, 100);
            EXPECT_EQ(side->negotiator.selectedClockRate, 16000);
        });
    callee.run([&] { callee.calls.hangUp(SipUri::parse("sip:alice@127.0.0.1")); });
    ASSERT_TRUE(caller.listener.waitFor("terminated "));
}

} // namespace
