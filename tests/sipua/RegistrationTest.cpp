#include "KamailioInstance.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "Testbed.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

} // namespace
