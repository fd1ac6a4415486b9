// Our user agent against baresip, which has no Speex: calls fail cleanly,
// messages and presence work both ways.
#include "InteropPhone.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using interop::BaresipPeer;
using interop::Phone;
using interop::registrar;

namespace {

class BaresipInterop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(phone.registered);
        ASSERT_TRUE(baresip.started()) << baresip.output();
    }

    Phone phone{"user82", "secret"};
    // Its one contact is our phone: messages go there, its presence is watched.
    BaresipPeer baresip{{"--contact", phone.uri()}};
};

TEST_F(BaresipInterop, SpeexOnlyCallIsRefusedAndReportedAsFailed) {
    phone.agent.call(BaresipPeer::user(), BaresipPeer::user(), registrar());
    ASSERT_TRUE(phone.listener.waitFor("terminated ")) << baresip.output();
    // 488: the offer is refused, and with it the call.
    EXPECT_EQ(phone.listener.reports(),
              (std::vector<std::string>{"offerRejected bares " + registrar(), "invite 0 Call Failed",
                                        "terminated bares " + registrar() + " unreachable"}));
    EXPECT_TRUE(baresip.waitFor("no common audio codecs")) << baresip.output();
}

TEST_F(BaresipInterop, MessagesGoBothWays) {
    phone.agent.sendMessageTo(BaresipPeer::user(), registrar(), "hello baresip");
    EXPECT_TRUE(baresip.waitFor("\"hello baresip\"")) << baresip.output();

    baresip.send("/message hello phone");
    ASSERT_TRUE(phone.listener.waitFor("message "));
    EXPECT_EQ(phone.listener.reports(), std::vector<std::string>{"message bares 127.0.0.1:0 hello phone"});
}

TEST_F(BaresipInterop, PresenceIsSeenBothWays) {
    // baresip watches its contact; its contact list shows our NOTIFY's state.
    ASSERT_TRUE(baresip.waitFor("Subscribing to 1 contacts"));
    std::this_thread::sleep_for(1s);
    baresip.send("/contacts");
    EXPECT_TRUE(baresip.waitFor("Online")) << baresip.output();

    phone.agent.subscribe(BaresipPeer::user(), BaresipPeer::user(), registrar());
    EXPECT_TRUE(phone.listener.waitFor("subscription bares 127.0.0.1:0 1"))
        << ::testing::PrintToString(phone.listener.reports()) << baresip.output();
}

} // namespace
