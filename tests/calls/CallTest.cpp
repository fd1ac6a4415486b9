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
        bob.agent.acceptIncomingCall();
        ASSERT_TRUE(alice.listener.waitFor("invite 1 "));
        ASSERT_TRUE(bob.listener.waitFor("invite 1 "));
        alice.agent.processAnswer();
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
        (c.callerHangsUp ? alice : bob).agent.endCall();
        ASSERT_TRUE(alice.listener.waitFor("terminated "));
        ASSERT_TRUE(bob.listener.waitFor("terminated "));
        // Each side learns which peer the call was with.
        EXPECT_EQ(alice.listener.reports(), std::vector<std::string>{"terminated bob " + registrar()});
        EXPECT_EQ(bob.listener.reports(), std::vector<std::string>{"terminated alice " + registrar()});
        alice.listener.clear();
        bob.listener.clear();
    }
}

TEST_F(TwoPhones, RejectedCallFailsAndTheCallerLearnsWhichPeerEnded) {
    ring();
    bob.agent.rejectIncomingCall();
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated bob " + registrar()}));
    ASSERT_TRUE(bob.listener.waitFor("terminated "));
    // A later accept finds nothing to answer.
    bob.agent.acceptIncomingCall();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bob.listener.count("audio"), 0u);
}

TEST_F(TwoPhones, HangingUpWhileRingingCancelsTheCall) {
    ring();
    alice.agent.endCall();
    ASSERT_TRUE(bob.listener.waitFor("terminated "));
    EXPECT_EQ(bob.listener.reports().back(), "terminated alice " + registrar());
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated bob " + registrar()}));
    // The callee can no longer take the call its caller gave up.
    bob.agent.acceptIncomingCall();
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
    bob.agent.endCall();
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(), std::vector<std::string>{"terminated bob " + registrar()});
}

TEST_F(TwoPhones, EndOfTheCallAlsoEndsACallStillRinging) {
    establish();
    Phone carol("carol", "carolpw");
    ASSERT_TRUE(carol.registered);
    carol.agent.call("bob", "bob", registrar());
    ASSERT_TRUE(bob.listener.waitFor("incomingCall carol "));
    alice.agent.endCall();
    // carol's call was never answered: it goes with the one that ended.
    ASSERT_TRUE(carol.listener.waitFor("terminated "));
    EXPECT_EQ(carol.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated bob " + registrar()}));
}

TEST_F(TwoPhones, CallToAnUnregisteredUserFails) {
    alice.agent.call("carol", "carol", registrar());
    ASSERT_TRUE(alice.listener.waitFor("terminated "));
    EXPECT_EQ(alice.listener.reports(),
              (std::vector<std::string>{"invite 0 Call Failed", "terminated carol " + registrar()}));
}

} // namespace

namespace {

TEST(TwoCopies, NegotiateSpeexWideBandOnPayload100BothWays) {
    CallPeer caller, callee;
    caller.inviteTo("sip:bob@127.0.0.1:" + std::to_string(callee.port()));
    ASSERT_TRUE(callee.listener.waitFor("incomingCall "));
    callee.run([&] { callee.calls.accept(); });
    ASSERT_TRUE(caller.listener.waitFor("answer "));
    caller.run([&] { caller.calls.processAnswer(); });
    ASSERT_TRUE(caller.listener.waitFor("audio"));
    ASSERT_TRUE(callee.listener.waitFor("audio"));
    for (CallPeer *side : {&caller, &callee})
        side->run([&] {
            EXPECT_EQ(side->negotiator.selectedPayloadType, 100);
            EXPECT_EQ(side->negotiator.selectedClockRate, 16000);
        });
    callee.run([&] { callee.calls.hangUp(); });
    ASSERT_TRUE(caller.listener.waitFor("terminated "));
}

} // namespace
