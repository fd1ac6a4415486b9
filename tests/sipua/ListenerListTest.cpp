#include "ListenerList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes "<name>:<operation>" into a shared log, so the order across
// listeners shows.
class NamedListener : public QuorListener {
public:
    NamedListener(std::string name, std::vector<std::string> &log) : name(std::move(name)), log(log) {}
    void onUserSubscription(std::string user, std::string server, bool online) override {
        log.push_back(name + ":subscription " + user + " " + server + " " + std::to_string(online));
    }
    void onUserRegistration(int code, std::string progress, std::string user, std::string password,
                            std::string host) override {
        log.push_back(name + ":registration " + std::to_string(code) + " " + progress + " " + user + " " +
                      password + " " + host);
    }
    void onSessionTerminated(std::string user, std::string host, SessionEnd end) override {
        log.push_back(name + ":terminated [" + user + "][" + host + "] " + sessionEndName(end));
    }
    void onIncomingMessage(std::string user, std::string server, std::string message) override {
        log.push_back(name + ":message " + user + " " + server + " " + message);
    }

private:
    std::string name;
    std::vector<std::string> &log;
};

TEST(ListenerList, NotificationWithoutListenersReachesNobody) {
    ListenerList list;
    list.notifyIncomingMessage("alice", "h:0", "lost");
    list.notifyCreateNewAudioSession();
}

TEST(ListenerList, EveryListenerInInsertionOrderOncePerRegistration) {
    std::vector<std::string> log;
    NamedListener login("login", log), screen("screen", log);
    ListenerList list;
    list.addListener(&login);
    list.addListener(&screen);
    list.addListener(&screen);

    list.notifyUserRegistration(1, "Registration Successful", "alice", "", "h:0");
    list.notifySessionTerminated("bob", "h:0", SessionEnd::Peer);
    list.notifyUserSubscription("bob", "h:5070", true);
    // Operations a listener does not override fall to the empty defaults.
    list.notifyUserInvite(1, "Connected");

    std::vector<std::string> expected = {
        "login:registration 1 Registration Successful alice  h:0",
        "screen:registration 1 Registration Successful alice  h:0",
        "screen:registration 1 Registration Successful alice  h:0",
        "login:terminated [bob][h:0] peer",
        "screen:terminated [bob][h:0] peer",
        "screen:terminated [bob][h:0] peer",
        "login:subscription bob h:5070 1",
        "screen:subscription bob h:5070 1",
        "screen:subscription bob h:5070 1",
    };
    EXPECT_EQ(log, expected);
}

} // namespace
