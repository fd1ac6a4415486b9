#include "KamailioInstance.h"
#include "RegistrationModule.h"
#include "RawSipPeer.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "Testbed.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string registrar() { return std::string(testbed::registrarHost()) + ":" + std::to_string(testbed::registrarPort()); }

// One user agent with a recording listener.
struct Phone {
    Phone() : agent((listeners.addListener(&listener), &listeners)) {}
    ~Phone() { agent.shutdown(); }
    RecordingListener listener;
    ListenerList listeners;
    SipUserAgent agent;
};

TEST(Registration, ChallengeAnsweredSuccessReportedWithAnEmptyPassword) {
    Phone phone;
    phone.agent.registerUser("alice", "alicepw", registrar());
    ASSERT_TRUE(phone.listener.waitFor("registration "));
    EXPECT_EQ(phone.listener.reports().front(), "registration 1 Registration Successful alice  " + registrar());
}

TEST(Registration, WrongPasswordOrUnknownUserFailsAndALaterLoginWorks) {
    Phone phone;
    phone.agent.registerUser("alice", "wrong", registrar());
    ASSERT_TRUE(phone.listener.waitFor("registration "));
    EXPECT_EQ(phone.listener.reports().front(), "registration 0 Registration Failed alice  " + registrar());

    phone.listener.clear();
    phone.agent.registerUser("nobody", "nopw", registrar());
    ASSERT_TRUE(phone.listener.waitFor("registration "));
    EXPECT_EQ(phone.listener.reports().front(), "registration 0 Registration Failed nobody  " + registrar());

    phone.listener.clear();
    phone.agent.registerUser("bob", "bobpw", registrar());
    ASSERT_TRUE(phone.listener.waitFor("registration 1 "));
}

TEST(Registration, UnregisterRemovesEveryRunningRegistrationAndNothingWhenNone) {
    Phone phone;
    phone.agent.unregister("carol", "carol", registrar());
    phone.agent.registerUser("carol", "carolpw", registrar());
    ASSERT_TRUE(phone.listener.waitFor("registration 1 "));
    phone.agent.unregister("carol", "carol", registrar());
    ASSERT_TRUE(phone.listener.waitFor("registration 2 "));
    EXPECT_EQ(phone.listener.reports().back(), "registration 2 Registration Removed carol  " + registrar());

    // All ended: a second unregister sends nothing and reports nothing.
    phone.agent.unregister("carol", "carol", registrar());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(phone.listener.reports().size(), 2u);
}

TEST(Registration, RefreshesAreNotReported) {
    testbed::KamailioInstance shortLived(testbed::freeUdpPort(), {"--max-expires", "2"});
    ASSERT_TRUE(shortLived.started()) << "see " << shortLived.scriptLog();
    std::string server = "127.0.0.1:" + std::to_string(shortLived.port());
    Phone phone;
    phone.agent.registerUser("dave", "davepw", server);
    ASSERT_TRUE(phone.listener.waitFor("registration 1 "));
    // Several refresh periods of the granted 2 s.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(phone.listener.reports(), std::vector<std::string>{"registration 1 Registration Successful dave  " + server});
}

TEST(Registration, ServerWithoutPortIsReportedAsHostColonZero) {
    Phone phone;
    // Nothing listens on 5060 here: the failure still names the server.
    phone.agent.registerUser("alice", "alicepw", "127.0.0.1");
    ASSERT_TRUE(phone.listener.waitFor("registration 0 ", 40s));
    EXPECT_EQ(phone.listener.reports().back(), "registration 0 Registration Failed alice  127.0.0.1:0");
}

// A registrar that reads and never answers.
class BlackHole {
public:
    BlackHole() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~BlackHole() { close(fd); }
    int fd;
    int port;
};

TEST(Registration, TimeOutReportsRetryingThenFailed) {
    BlackHole hole;
    setenv("QUOR_SIP_T1X64_MS", "2000", 1);
    Phone phone;
    unsetenv("QUOR_SIP_T1X64_MS");
    std::string server = "127.0.0.1:" + std::to_string(hole.port);
    phone.agent.registerUser("alice", "alicepw", server);
    ASSERT_TRUE(phone.listener.waitFor("registration 0 ", 15s));
    std::vector<std::string> expected = {"registration -1 Retrying alice  " + server,
                                         "registration 0 Registration Failed alice  " + server};
    EXPECT_EQ(phone.listener.reports(), expected);
}

// The test registrar's configuration with a fixed digest realm of its own,
// as many PBXs have, instead of the domain of the request.
std::string configWithRealm(const std::string &realm) {
    std::ifstream in(testbed::sippScenario("../kamailio.cfg"));
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    int replaced = 0;
    for (const char *call : {"challenge(\"$td\"", "authenticate(\"$td\"", "challenge(\"$fd\"", "authenticate(\"$fd\""}) {
        std::string from = call;
        std::string to = from.substr(0, from.find('"') + 1) + realm + "\"";
        for (std::size_t at = config.find(from); at != std::string::npos; at = config.find(from, at)) {
            config.replace(at, from.size(), to);
            ++replaced;
        }
    }
    std::string path = testbed::runDir() + "/kamailio-realm-" + std::to_string(getpid()) + ".cfg";
    std::ofstream(path) << config;
    return replaced == 6 ? path : std::string();
}

// The one credential answers a challenge whatever realm it names: the
// REGISTER's 401 and the 407s to MESSAGE, SUBSCRIBE and INVITE.
TEST(Registration, ChallengesNamingAnotherRealmAreAnswered) {
    std::string config = configWithRealm("pbx.test");
    ASSERT_FALSE(config.empty());
    testbed::KamailioInstance pbx(testbed::freeUdpPort(), {"--config", config});
    ASSERT_TRUE(pbx.started()) << "see " << pbx.scriptLog();
    std::string server = "127.0.0.1:" + std::to_string(pbx.port());
    Phone alice;
    Phone bob;
    alice.agent.registerUser("alice", "alicepw", server);
    bob.agent.registerUser("bob", "bobpw", server);
    ASSERT_TRUE(alice.listener.waitFor("registration "));
    ASSERT_TRUE(bob.listener.waitFor("registration "));
    EXPECT_EQ(alice.listener.reports().front(), "registration 1 Registration Successful alice  " + server);
    EXPECT_EQ(bob.listener.reports().front(), "registration 1 Registration Successful bob  " + server);

    alice.agent.sendMessageTo("bob", server, "through the realm");
    EXPECT_TRUE(bob.listener.waitFor("message alice " + server + " through the realm"));
    alice.agent.subscribe("bob", "bob", server);
    EXPECT_TRUE(bob.listener.waitFor("subscription alice " + server + " 1"));
    alice.agent.call("bob", "bob", server);
    EXPECT_TRUE(bob.listener.waitFor("incomingCall alice " + server));
    alice.agent.endCall("bob", server);

    // A wrong password is still refused after the one answer.
    Phone carol;
    carol.agent.registerUser("carol", "wrong", server);
    ASSERT_TRUE(carol.listener.waitFor("registration "));
    EXPECT_EQ(carol.listener.reports().front(), "registration 0 Registration Failed carol  " + server);
    std::remove(config.c_str());
}

// A registrar that challenges the answered REGISTER again: the credential
// is wrong for it, so the login fails after one answer instead of looping.
TEST(Registration, ASecondChallengeOfTheSameRequestIsAFailure) {
    rawsip::Peer registrar;
    std::string server = "127.0.0.1:" + std::to_string(registrar.port());
    Phone phone;
    phone.agent.registerUser("alice", "alicepw", server);
    auto isRegister = [](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); };
    std::string challenge = "WWW-Authenticate: Digest realm=\"elsewhere\", nonce=\"n1\", algorithm=MD5\r\n";
    std::string first = registrar.waitFor(isRegister);
    ASSERT_FALSE(first.empty());
    registrar.reply(rawsip::responseTo(first, 401, "Unauthorized", challenge));
    std::string second = registrar.waitFor([&](const std::string &m) { return isRegister(m) && m != first; });
    ASSERT_FALSE(second.empty());
    EXPECT_NE(rawsip::header(second, "Authorization").find("realm=\"elsewhere\""), std::string::npos) << second;
    registrar.reply(rawsip::responseTo(second, 401, "Unauthorized", challenge));
    ASSERT_TRUE(phone.listener.waitFor("registration "));
    EXPECT_EQ(phone.listener.reports(), std::vector<std::string>{"registration 0 Registration Failed alice  " + server});
    std::this_thread::sleep_for(300ms);
    std::set<std::string> registers; // by CSeq: retransmissions are not new requests
    for (const std::string &m : registrar.received())
        if (isRegister(m))
            registers.insert(rawsip::header(m, "CSeq"));
    EXPECT_EQ(registers.size(), 2u);
}

TEST(Registration, RetryWaitDoublesUpToTenTimesTheFirst) {
    struct Case {
        int first, failedTries, seconds;
    } cases[] = {
        {30, 1, 30}, {30, 2, 60}, {30, 3, 120}, {30, 4, 240}, {30, 5, 300}, {30, 40, 300}, {1, 1, 1}, {1, 4, 8},
        {1, 5, 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClientRegister::retryDelay(c.first, c.failedTries), c.seconds) << c.first << " " << c.failedTries;
}

// A registrar that accepts the first REGISTER for 2 s, answers the refresh
// with `failure` (0: not at all) and accepts whatever comes after it.
struct LostRegistrationCase {
    int failure;
    bool retried;
};

TEST(Registration, RefreshThatFailsIsRetriedUntilAcceptedAgain) {
    const LostRegistrationCase cases[] = {{500, true}, {503, true}, {0, true}, {403, false}};
    setenv("QUOR_SIP_T1X64_MS", "2000", 1);
    setenv("QUOR_REGISTER_RETRY_S", "1", 1);
    for (const LostRegistrationCase &c : cases) {
        SCOPED_TRACE(c.failure);
        rawsip::Peer registrar;
        const std::string server = "127.0.0.1:" + std::to_string(registrar.port());
        Phone phone;
        phone.agent.registerUser("alice", "alicepw", server);
        std::set<std::string> seen; // retransmissions are not new requests
        auto nextRegister = [&](std::chrono::milliseconds timeout) {
            return registrar.waitFor(
                [&](const std::string &m) {
                    // A released handle's removal (Expires: 0) is no try.
                    return rawsip::isRequest(m, "REGISTER") && rawsip::header(m, "Expires") != "0" &&
                           seen.insert(rawsip::header(m, "Call-ID") + rawsip::header(m, "CSeq")).second;
                },
                timeout);
        };
        auto accept = [&](const std::string &request) {
            registrar.reply(rawsip::responseTo(request, 200, "OK",
                                               "Contact: " + rawsip::header(request, "Contact") + ";expires=2\r\n"));
        };
        std::string first = nextRegister(5s);
        ASSERT_FALSE(first.empty());
        accept(first);
        ASSERT_TRUE(phone.listener.waitFor("registration 1 "));
        std::string refresh = nextRegister(5s);
        ASSERT_FALSE(refresh.empty());
        if (c.failure)
            registrar.reply(rawsip::responseTo(refresh, c.failure, "Failure"));
        std::string retry = nextRegister(8s);
        const std::string lost = "registration " + std::string(c.retried ? "-1 Retrying" : "0 Registration Failed");
        EXPECT_EQ(retry.empty(), !c.retried);
        if (c.retried) {
            accept(retry);
            ASSERT_TRUE(phone.listener.waitForCount("registration 1 ", 2)) << [&] {
                std::string all;
                for (const std::string &r : phone.listener.reports()) all += r + "\n";
                for (const std::string &m : registrar.received()) all += m.substr(0, m.find("\r\n\r\n")) + "\n----\n";
                return all;
            }();
        }
        std::vector<std::string> expected = {"registration 1 Registration Successful alice  " + server,
                                             lost + " alice  " + server};
        if (c.retried)
            expected.push_back(expected.front());
        EXPECT_EQ(phone.listener.reports(), expected);
    }
    unsetenv("QUOR_SIP_T1X64_MS");
    unsetenv("QUOR_REGISTER_RETRY_S");
}

} // namespace
