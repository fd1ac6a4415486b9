#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "SippRunner.h"
#include "Testbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string registrar() {
    return std::string(testbed::registrarHost()) + ":" + std::to_string(testbed::registrarPort());
}


// A registered user agent with a recording listener. These tests own the
// users user40 .. user49, so they never displace another test's contact.
struct Phone {
    explicit Phone(std::string user) : user(std::move(user)), agent((listeners.addListener(&listener), &listeners)) {
        agent.registerUser(this->user, "secret", registrar());
        registered = listener.waitFor("registration 1 ");
        listener.clear();
    }
    ~Phone() { agent.shutdown(); }
    // How this phone appears in a peer's reports.
    std::string identity() const { return this->user + " " + registrar(); }

    std::string user;
    RecordingListener listener;
    ListenerList listeners;
    SipUserAgent agent;
    bool registered = false;
};

TEST(Messaging, MessagesGoBothWaysAndATextEndsAtItsFirstZeroByte) {
    Phone a("user40"), b("user41");
    ASSERT_TRUE(a.registered && b.registered);

    a.agent.sendMessageTo(b.user, registrar(), "hello b");
    ASSERT_TRUE(b.listener.waitFor("message "));
    EXPECT_EQ(b.listener.reports().front(), "message " + a.identity() + " hello b");

    b.agent.sendMessageTo(a.user, registrar(), std::string("ab\0cd", 5));
    ASSERT_TRUE(a.listener.waitFor("message "));
    EXPECT_EQ(a.listener.reports().front(), "message " + b.identity() + " ab");

    // Each message is a request of its own: two in a row both arrive, in
    // whichever order their transactions finish.
    a.agent.sendMessageTo(b.user, registrar(), "one");
    a.agent.sendMessageTo(b.user, registrar(), "two");
    ASSERT_TRUE(b.listener.waitForCount("message ", 3));
    EXPECT_EQ(b.listener.count("message " + a.identity() + " one"), 1u);
    EXPECT_EQ(b.listener.count("message " + a.identity() + " two"), 1u);
    EXPECT_TRUE(a.listener.reports().size() == 1u) << "a sender learns nothing of the outcome";
}

TEST(Presence, SubscribingMakesBothSidesOnlineAndTheSignOffReportsTheWatcherOfflineTwice) {
    Phone a("user42"), b("user43");
    ASSERT_TRUE(a.registered && b.registered);

    a.agent.subscribe(b.user, b.user, registrar());
    ASSERT_TRUE(a.listener.waitFor("subscription "));
    ASSERT_TRUE(b.listener.waitFor("subscription "));
    EXPECT_EQ(a.listener.reports().front(), "subscription " + b.identity() + " 1");
    EXPECT_EQ(b.listener.reports().front(), "subscription " + a.identity() + " 1");

    // Rebuilding the contact rows subscribes again: the running subscription
    // is refreshed, no second one is opened.
    a.agent.subscribe(b.user, b.user, registrar());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(b.listener.count("subscription "), 1u);

    a.agent.unsubscribe(b.user, b.user, registrar());
    ASSERT_TRUE(b.listener.waitForCount("subscription " + a.identity() + " 0", 2));
}

} // namespace
