#include "RawSipPeer.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "SippRunner.h"
#include "Testbed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string scenario(const std::string &name) { return std::string(QUOR_IM_SIPP_DIR) + "/" + name; }

std::string registrar() {
    return std::string(testbed::registrarHost()) + ":" + std::to_string(testbed::registrarPort());
}

// The PIDF document of the first NOTIFY in a sipp message trace (-trace_msg),
// empty without one.
std::string firstNotifyDocument(const std::string &tracePath) {
    std::ifstream in(tracePath);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    const size_t notify = trace.find("NOTIFY sip:");
    const size_t start = trace.find("<?xml", notify);
    const std::string end = "</presence>";
    const size_t stop = trace.find(end, start);
    if (notify == std::string::npos || start == std::string::npos || stop == std::string::npos)
        return {};
    return trace.substr(start, stop + end.size() - start);
}

// xmllint's complaints about `document` against the PIDF schema of RFC 3863;
// empty when it validates.
std::string pidfSchemaErrors(const std::string &document, const std::string &scratchPath) {
    std::ofstream(scratchPath) << document;
    const std::string command = "timeout 10 xmllint --nonet --noout --schema " + std::string(QUOR_IM_PIDF_DIR) +
                                "/pidf.xsd " + scratchPath + " 2>&1";
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        if (pclose(pipe) == 0)
            return {};
    }
    return output.empty() ? "xmllint did not run" : output;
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

TEST(Messaging, MessagesGoBothWaysAndATextKeepsItsZeroBytes) {
    Phone a("user40"), b("user41");
    ASSERT_TRUE(a.registered && b.registered);

    a.agent.sendMessageTo(b.user, registrar(), "hello b");
    ASSERT_TRUE(b.listener.waitFor("message "));
    EXPECT_EQ(b.listener.reports().front(), "message " + a.identity() + " hello b");

    b.agent.sendMessageTo(a.user, registrar(), std::string("ab\0cd", 5));
    ASSERT_TRUE(a.listener.waitFor("message "));
    EXPECT_EQ(a.listener.reports().front(), "message " + b.identity() + " " + std::string("ab\0cd", 5));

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

// A sipp peer on a port of its own, addressed as sip:svc@127.0.0.1:PORT:
// requests to it go straight there, the registrar's user list does not
// know it.
struct SippPeer {
    SippPeer(const std::string &file, std::vector<std::string> args, int seconds = 10)
        : port(testbed::freeUdpPort()), sipp(scenario(file), withPort(std::move(args), port), seconds) {
        listening = testbed::waitForUdpListener(port);
    }
    static std::vector<std::string> withPort(std::vector<std::string> args, int port) {
        args.insert(args.end(), {"-p", std::to_string(port)});
        return args;
    }
    std::string user() const { return "svc"; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    int port;
    testbed::SippRunner sipp;
    bool listening = false;
};

TEST(Messaging, IncomingMessagesAreAnsweredAndReportedByTheirKind) {
    Phone b("user44");
    ASSERT_TRUE(b.registered);
    struct Case {
        std::string fromHost, contentType, body, answer, report;
    } cases[] = {
        {"127.0.0.1", "text/plain", "hi", "200", "message sipp 127.0.0.1:0 hi"},
        {"127.0.0.1:5070", "text/plain", "hi", "200", "message sipp 127.0.0.1:5070 hi"},
        {"127.0.0.1", "text/plain", "", "200", "message sipp 127.0.0.1:0 "},
        {"127.0.0.1", "text/html", "<b>hi</b>", "415", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType + " from " + c.fromHost);
        b.listener.clear();
        testbed::SippRunner sipp(scenario("uac_message.xml"), {"-s", b.user, "-set", "fromhost", c.fromHost, "-set",
                                                               "ctype", c.contentType, "-set", "body", c.body,
                                                               "-set", "expect", c.answer});
        ASSERT_EQ(sipp.wait(), 0) << sipp.logPath();
        if (c.report.empty()) {
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(b.listener.reports().empty());
        } else {
            ASSERT_TRUE(b.listener.waitFor("message "));
            EXPECT_EQ(b.listener.reports(), std::vector<std::string>{c.report});
        }
    }
}

// A message the peer refuses, never answers or cannot get is reported once,
// with the final answer, and not sent again; an answered one is not reported.
TEST(Messaging, AFailedMessageIsReportedOnceAndNotRetried) {
    Phone a("user45");
    ASSERT_TRUE(a.registered);
    struct Case {
        int answer; // 0: none at all; -1: nobody listens on the port
        int code;
        std::string reason;
    } cases[] = {
        {404, 404, "Not Found"},
        {480, 480, "Temporarily Unavailable"},
        {503, 503, "Service Unavailable"},
        {606, 606, "Not <b>Acceptable</b>"},
        {0, 408, "Request Timeout"},
        {-1, 503, "Service Unavailable"},
        {200, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        a.listener.clear();
        auto peer = std::make_unique<rawsip::Peer>();
        const int port = peer->port();
        if (c.answer < 0)
            peer.reset();
        const std::string host = "127.0.0.1:" + std::to_string(port);
        a.agent.sendMessageTo("svc", host, "hello " + std::to_string(c.answer));
        std::set<std::string> requests; // a retransmission is the same request
        if (peer) {
            const std::string message =
                peer->waitFor([](const std::string &m) { return rawsip::isRequest(m, "MESSAGE"); });
            ASSERT_FALSE(message.empty());
            if (c.answer)
                peer->reply(rawsip::responseTo(message, c.answer, c.reason.empty() ? "OK" : c.reason));
            // Time for the time-out (2 s here) and for any second try.
            const auto watch = c.answer ? 1s : 3s;
            peer->waitFor(
                [&](const std::string &m) {
                    if (rawsip::isRequest(m, "MESSAGE"))
                        requests.insert(rawsip::header(m, "Call-ID") + rawsip::header(m, "CSeq"));
                    return false;
                },
                watch);
            EXPECT_EQ(requests.size(), 1u) << "the message was sent again";
        }
        if (c.code) {
            ASSERT_TRUE(a.listener.waitFor("messageFailed ", 5s));
            std::this_thread::sleep_for(300ms);
        } else {
            std::this_thread::sleep_for(1s);
        }
        std::vector<std::string> expected;
        if (c.code)
            expected.push_back("messageFailed svc " + host + " " + std::to_string(c.code) + " " + c.reason +
                               " | hello " + std::to_string(c.answer));
        EXPECT_EQ(a.listener.reports(), expected);
    }
}

// Before any registration nothing is sent: the message is reported as not
// sent, naming the peer as it was asked for.
TEST(Messaging, AMessageBeforeRegisteringIsReportedNotSent) {
    RecordingListener listener;
    ListenerList listeners;
    listeners.addListener(&listener);
    SipUserAgent agent(&listeners);
    agent.sendMessageTo("bob", "127.0.0.1", "anyone?");
    ASSERT_TRUE(listener.waitFor("messageFailed "));
    EXPECT_EQ(listener.reports(),
              std::vector<std::string>{"messageFailed bob 127.0.0.1 0 Not registered | anyone?"});
    agent.shutdown();
}

TEST(Presence, TheWatcherRefreshesItsSubscriptionEveryTenSeconds) {
    Phone a("user46");
    ASSERT_TRUE(a.registered);
    SippPeer peer("uas_notifier_refreshed.xml", {}, 20);
    ASSERT_TRUE(peer.listening);
    a.agent.subscribe(peer.user(), peer.user(), peer.host());
    EXPECT_EQ(peer.sipp.wait(), 0) << peer.sipp.logPath();
}

TEST(Presence, ARefusedSubscriptionReportsTheContactOfflineAndATimedOutOneIsRetriedAtOnce) {
    Phone a("user47");
    ASSERT_TRUE(a.registered);
    struct Case {
        std::string file;
        std::vector<std::string> args;
    } cases[] = {
        {"uas_subscribe_404.xml", {}},
        // The retry after the 408 must come within sipp's 5 s.
        {"uas_subscribe_408.xml", {"-m", "2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        a.listener.clear();
        SippPeer peer(c.file, c.args, 5);
        ASSERT_TRUE(peer.listening);
        a.agent.subscribe(peer.user(), peer.user(), peer.host());
        ASSERT_EQ(peer.sipp.wait(), 0) << peer.sipp.logPath();
        // Only the final 404 reports; the 408 only made us ask again.
        ASSERT_TRUE(a.listener.waitFor("subscription "));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(a.listener.reports(), std::vector<std::string>{"subscription svc " + peer.host() + " 0"});
    }
}

// A live subscription that ends while the user is logged in is made again
// in a new dialog after the re-registration's wait (1 s here), twice as long
// after each end in a row; after the sign-off nothing is made again.
TEST(Presence, AnEndedSubscriptionIsMadeAgainWithADoublingWaitUntilTheUserLogsOff) {
    // Logged in at a registrar of our own: no user of the shared one is taken.
    setenv("QUOR_REGISTER_RETRY_S", "1", 1);
    RecordingListener listener;
    ListenerList listeners;
    listeners.addListener(&listener);
    SipUserAgent agent(&listeners);
    unsetenv("QUOR_REGISTER_RETRY_S");
    rawsip::Peer registrarPeer;
    const std::string ownServer = "127.0.0.1:" + std::to_string(registrarPeer.port());
    agent.registerUser("watcher", "secret", ownServer);
    const std::string request =
        registrarPeer.waitFor([](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); });
    ASSERT_FALSE(request.empty());
    registrarPeer.reply(rawsip::responseTo(request, 200, "OK",
                                           "Contact: " + rawsip::header(request, "Contact") + ";expires=3600\r\n"));
    ASSERT_TRUE(listener.waitFor("registration 1 "));
    rawsip::Peer contact;
    const std::string host = "127.0.0.1:" + std::to_string(contact.port());
    agent.subscribe("svc", "svc", host);
    std::vector<std::chrono::steady_clock::time_point> made; // one per new dialog
    std::set<std::string> dialogs;
    auto refuseNext = [&](std::chrono::milliseconds timeout) {
        return !contact
                    .waitFor(
                        [&](const std::string &m) {
                            if (!rawsip::isRequest(m, "SUBSCRIBE") ||
                                !dialogs.insert(rawsip::header(m, "Call-ID")).second)
                                return false;
                            made.push_back(std::chrono::steady_clock::now());
                            contact.reply(rawsip::responseTo(m, 404, "Not Found"));
                            return true;
                        },
                        timeout)
                    .empty();
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(refuseNext(6s)) << "subscription " << i + 1;
    const auto firstWait = made[1] - made[0], secondWait = made[2] - made[1];
    EXPECT_GE(firstWait, 900ms);
    EXPECT_LT(firstWait, 1900ms);
    EXPECT_GE(secondWait, 1900ms);
    EXPECT_LT(secondWait, 3500ms);
    EXPECT_TRUE(listener.waitForCount("subscription svc " + host + " 0", 3));

    agent.unregister("watcher", "watcher", ownServer);
    EXPECT_FALSE(refuseNext(6s)) << "made again after the sign-off";
    agent.shutdown();
}

TEST(Presence, TheNotifierAnswersSubscribesOfAnyWatcher) {
    Phone b("user48");
    ASSERT_TRUE(b.registered);
    for (std::string fromHost : {"127.0.0.1:5070", "127.0.0.1"}) {
        SCOPED_TRACE(fromHost);
        b.listener.clear();
        const std::string trace = testbed::runDir() + "/sipp/subscriber-" + std::to_string(getpid()) + ".msg";
        std::remove(trace.c_str());
        // Straight to the phone: through the proxy a NOTIFY may overtake the
        // answer it follows, which the scenario cannot take.
        testbed::SippRunner sipp(scenario("uac_subscriber.xml"),
                                 {"-s", b.user, "-set", "fromhost", fromHost, "-trace_msg", "-message_file", trace},
                                 10, b.agent.sipPort());
        ASSERT_EQ(sipp.wait(), 0) << sipp.logPath();
        // The document is about the notifier's own address of record, whoever asks.
        const std::string document = firstNotifyDocument(trace);
        EXPECT_NE(document.find("entity=\"sip:" + b.user + "@" + registrar() + "\""), std::string::npos) << document;
        EXPECT_EQ(pidfSchemaErrors(document, trace + ".pidf"), "");
        std::string server = fromHost.find(':') == std::string::npos ? fromHost + ":0" : fromHost;
        // Online at the SUBSCRIBE, nothing at the refresh, offline at expiry 0.
        EXPECT_EQ(b.listener.reports(),
                  (std::vector<std::string>{"subscription sipp " + server + " 1", "subscription sipp " + server + " 0"}));
    }

}

TEST(Presence, TheNotifierReportsOfflineASubscriberThatLapsesFailsOrAsksForNoExpiry) {
    Phone b("user48");
    ASSERT_TRUE(b.registered);
    struct Case {
        std::string file;
        std::vector<std::string> reports; // after "subscription sipp 127.0.0.1:PORT "
    } cases[] = {
        {"uac_subscriber_lapsing.xml", {"1", "0"}},
        {"uac_subscriber_refusing.xml", {"1", "0"}},
        {"uac_subscribe_no_expires.xml", {"0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        b.listener.clear();
        int port = testbed::freeUdpPort();
        testbed::SippRunner sipp(scenario(c.file), {"-s", b.user, "-p", std::to_string(port)}, 10, b.agent.sipPort());
        ASSERT_EQ(sipp.wait(), 0) << sipp.logPath();
        ASSERT_TRUE(b.listener.waitForCount("subscription ", c.reports.size()));
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> expected;
        for (const auto &online : c.reports)
            expected.push_back("subscription sipp 127.0.0.1:" + std::to_string(port) + " " + online);
        EXPECT_EQ(b.listener.reports(), expected);
    }
}

TEST(Presence, TheNotifiesOfAReferInACallChangeNobodysPresence) {
    Phone a("user49");
    ASSERT_TRUE(a.registered);
    SippPeer peer("uas_call_refer.xml", {});
    ASSERT_TRUE(peer.listening);
    a.agent.call(peer.user(), peer.user(), peer.host());
    ASSERT_TRUE(a.listener.waitFor("answer "));

    testing::internal::CaptureStdout();
    a.agent.refer("user40", "user40", registrar(), "", "");
    int sippStatus = peer.sipp.wait();
    std::this_thread::sleep_for(300ms);
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(sippStatus, 0) << peer.sipp.logPath();
    // The active NOTIFY reached the watcher side; the final one reported nothing.
    EXPECT_NE(console.find("MyClientSubscriptionHandler-onUpdateActive: NOTIFY"), std::string::npos) << console;
    EXPECT_EQ(a.listener.count("subscription "), 0u);
}

} // namespace
