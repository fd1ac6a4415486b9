#include "SipMessage.h"
#include "SipPorts.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(SipPorts, RulesGiveThePinnedValues) {
    struct Case {
        int r, sip, rtp;
    } cases[] = {
        {0, 10000, 10000}, {1, 10001, 10002}, {22767, 32767, 32768}, {22768, 0, 0}, {32767, 9999, 10000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SipPorts::sipPortFor(c.r), c.sip) << "r=" << c.r;
        EXPECT_EQ(SipPorts::rtpPortFor(c.r), c.rtp) << "r=" << c.r;
    }
}

TEST(SipPorts, DrawSkipsLowAndUnusablePorts) {
    // r = 22768 gives port 0 and r = 32000 gives 9232 (taken below); 0 gives 10000.
    std::vector<int> values = {22768, 32000, 0};
    std::size_t next = 0;
    auto random = [&] { return values[next++ % values.size()]; };
    int port = SipPorts::draw(random, SipPorts::sipPortFor, [](int p) { return p != 9232; });
    EXPECT_EQ(port, 10000);
    EXPECT_EQ(next, 3u);
}

TEST(SipPorts, DrawGivesUpAfterBoundedTries) {
    int calls = 0;
    int port = SipPorts::draw([&] { ++calls; return 0; }, SipPorts::sipPortFor, [](int) { return false; });
    EXPECT_EQ(port, -1);
    EXPECT_EQ(calls, SipPorts::maxDraws);
}

TEST(SipPorts, RtpPairNeedsBothPortsFree) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    int taken = ntohs(address.sin_port);
    EXPECT_FALSE(SipPorts::rtpPairFree(taken));
    EXPECT_FALSE(SipPorts::rtpPairFree(taken - 1));
    close(fd);
}

TEST(SipUri, PeerIdentityAndValidation) {
    struct Case {
        const char *text;
        bool valid;
        const char *user, *server;
    } cases[] = {
        {"sip:bob@h", true, "bob", "h:0"},
        {"sip:bob@h:5070", true, "bob", "h:5070"},
        {"sip:alice@192.0.2.10", true, "alice", "192.0.2.10:0"},
        {"sip:bob@", false, "", ""},
        {"sip:@h", false, "", ""},
        {"sip:bob@h:0", false, "", ""},
        {"sip:bob@h:99999", false, "", ""},
        {"sip:bob@h:50x", false, "", ""},
        {"sip:a b@h", false, "", ""},
        {"sip:bob@h;transport=tcp", false, "", ""},
        {"tel:12345", false, "", ""},
    };
    for (const Case &c : cases) {
        SipUri uri = SipUri::parse(c.text);
        EXPECT_EQ(uri.valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(uri.user, c.user) << c.text;
            EXPECT_EQ(uri.server(), c.server) << c.text;
            EXPECT_EQ(uri.text(), c.text);
        }
    }
}

} // namespace

#include "SipEndpoint.h"

#include <cstdlib>

namespace {

TEST(SipEndpoint, HostAddressIsTheConfiguredOneOrNotLoopbackWhenThereIsAnother) {
    const char *saved = std::getenv("QUOR_LOCAL_ADDRESS");
    std::string keep = saved ? saved : "";
    setenv("QUOR_LOCAL_ADDRESS", "127.0.0.7", 1);
    EXPECT_EQ(SipEndpoint::hostAddress(), "127.0.0.7");
    unsetenv("QUOR_LOCAL_ADDRESS");
    std::string address = SipEndpoint::hostAddress();
    EXPECT_FALSE(address.empty());
    // Linux hosts map their own name to 127.0.1.1: that must never be chosen
    // while the machine has a real interface.
    EXPECT_NE(address, "127.0.1.1");
    if (saved)
        setenv("QUOR_LOCAL_ADDRESS", keep.c_str(), 1);
}

} // namespace

namespace {

// Logged in at 127.0.0.1:15060, the registrar serves 127.0.0.1: a peer's
// address of record there without a port is reached through it.
TEST(MasterProfile, RequestsIntoTheRegistrarsHostWithoutAPortGoThroughTheRegistrar) {
    struct Case {
        const char *homePort;
        const char *host, *port;
        const char *proxy;
    } cases[] = {
        {"15060", "127.0.0.1", "", "sip:127.0.0.1:15060"},
        {"15060", "127.0.0.1", "15060", ""},
        {"15060", "127.0.0.1", "5070", ""},
        {"15060", "127.0.0.2", "", ""},
        {"", "127.0.0.1", "", ""}, // a registrar on the default port is reached anyway
    };
    for (const Case &c : cases) {
        MasterProfile profile;
        EXPECT_EQ(profile.proxyFor(c.host, c.port), "") << "before any login";
        profile.setHomeRegistrar("127.0.0.1", c.homePort);
        EXPECT_EQ(profile.proxyFor(c.host, c.port), c.proxy) << c.homePort << " " << c.host << ":" << c.port;
    }
}

} // namespace
