// The test bed itself: digest registration, proxy challenges and routing,
// and the start script's options and port guard.
// Shared registrar users here are user90..user99 so other areas' tests
// registering the named users are never disturbed.

#include "KamailioInstance.h"
#include "SippRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using testbed::KamailioInstance;
using testbed::SippRunner;

namespace {

std::vector<std::string> registerArgs(const std::string& user, const std::string& authUser,
                                      const std::string& password, const std::string& expect)
{
    return {"-key", "user", user, "-au", authUser, "-ap", password, "-set", "expect", expect};
}

} // namespace

TEST(Registrar, EveryTestUserAuthenticatesWithItsPassword)
{
    const std::vector<std::pair<std::string, std::string>> users{
        {"alice", "alicepw"}, {"bob", "bobpw"},     {"carol", "carolpw"}, {"dave", "davepw"},
        {"linph", "linphpw"}, {"bares", "barespw"}, {"twink", "twinkpw"},
        {"user0", "secret"},  {"user99", "secret"}};
    // A REGISTER without Contact only reads the bindings: safe beside other tests.
    std::vector<std::unique_ptr<SippRunner>> checks;
    for (const auto& [user, password] : users)
        checks.push_back(std::make_unique<SippRunner>(
            "register_query.xml",
            std::vector<std::string>{"-key", "user", user, "-au", user, "-ap", password}));
    for (size_t i = 0; i < users.size(); ++i)
        EXPECT_EQ(checks[i]->wait(), 0) << users[i].first << ", see " << checks[i]->logPath();
}

struct RegistrationCase {
    const char* name;
    const char* user;
    const char* authUser;
    const char* password;
    const char* expect; // granted expiry, or "refused"
};

// Keeps ctest names readable (gtest would print the bytes).
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationOutcome : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationOutcome, MatchesCredentials)
{
    const RegistrationCase& c = GetParam();
    SippRunner sipp("register.xml", registerArgs(c.user, c.authUser, c.password, c.expect));
    EXPECT_EQ(sipp.wait(), 0) << "see " << sipp.logPath();
}

INSTANTIATE_TEST_SUITE_P(
    Registrar, RegistrationOutcome,
    ::testing::Values(
        RegistrationCase{"Accepted", "user90", "user90", "secret", "100"},
        RegistrationCase{"WrongPassword", "alice", "alice", "bobpw", "refused"},
        RegistrationCase{"UnknownUser", "mallory", "mallory", "secret", "refused"},
        RegistrationCase{"BeyondNumberedUsers", "user100", "user100", "secret", "refused"},
        RegistrationCase{"OtherUsersCredentials", "user91", "user92", "secret", "refused"}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

TEST(Proxy, ChallengesLocalSenderAndRoutesMessageAndCallToRegisteredPeer)
{
    const int peerPort = testbed::freeUdpPort();
    const std::vector<std::string> onPeerPort{"-p", std::to_string(peerPort)};
    std::vector<std::string> args = registerArgs("user93", "user93", "secret", "100");
    args.insert(args.end(), onPeerPort.begin(), onPeerPort.end());
    SippRunner registration("register.xml", args);
    ASSERT_EQ(registration.wait(), 0) << "see " << registration.logPath();

    SippRunner peer("uas_message_call.xml", onPeerPort, 15);
    ASSERT_TRUE(testbed::waitForUdpListener(peerPort)) << "see " << peer.logPath();
    SippRunner caller("uac_message_call.xml",
                      {"-key", "user", "user94", "-au", "user94", "-ap", "secret", "-s", "user93"},
                      15);
    EXPECT_EQ(caller.wait(), 0) << "see " << caller.logPath();
    EXPECT_EQ(peer.wait(), 0) << "see " << peer.logPath();
}

TEST(PrivateRegistrar, MaxExpiresOptionCapsTheGrantedExpiry)
{
    KamailioInstance registrar(testbed::freeUdpPort(), {"--max-expires", "5"});
    ASSERT_TRUE(registrar.started()) << "see " << registrar.scriptLog();
    SippRunner sipp("register.xml", registerArgs("user95", "user95", "secret", "5"), 10,
                    registrar.port());
    EXPECT_EQ(sipp.wait(), 0) << "see " << sipp.logPath();
}

TEST(PrivateRegistrar, SecondInstanceOnATakenPortRefusesToStart)
{
    const int port = testbed::freeUdpPort();
    KamailioInstance first(port);
    ASSERT_TRUE(first.started()) << "see " << first.scriptLog();
    KamailioInstance second(port);
    EXPECT_FALSE(second.started());
    SippRunner sipp("register_query.xml", {"-key", "user", "user96", "-au", "user96", "-ap", "secret"},
                    10, port);
    EXPECT_EQ(sipp.wait(), 0) << "first instance must still answer, see " << sipp.logPath();
}
