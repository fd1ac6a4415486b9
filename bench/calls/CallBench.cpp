// Call figures on loopback:
//  1. set-up time of a call between two user agents through a private
//     kamailio, answered at once: from the INVITE until both sides are told
//     to create their audio session (media itself starts after that);
//  2. calls per second one user agent places back to back against a sipp
//     callee (INVITE, answer, BYE each).
#include "BenchFigures.h"
#include "ChildProcess.h"
#include "KamailioInstance.h"
#include "ProcessFigures.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "Testbed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Every wait in this file gives up after this long, and the step that timed out counts as a
// failure.
const auto patience = std::chrono::seconds(10);

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Phone {
    // The comma expression adds the listener to the list before the agent is built with that list.
    // This only works because listener and listeners are declared before agent, so they are built
    // first; changing the field order would hand the agent a list that does not exist yet.
    Phone() : agent((listeners.addListener(&listener), &listeners)) {}
    // Succeeds only if "registration 1 " is reported within the patience. The listener is cleared
    // afterwards so that later waits cannot match registration events.
    bool login(const std::string &user, const std::string &password, const std::string &server) {
        agent.registerUser(user, password, server);
        bool ok = listener.waitFor("registration 1 ", patience);
        listener.clear();
        return ok;
    }
    RecordingListener listener;
    ListenerList listeners;
    SipUserAgent agent;
};

// One call alice -> bob through the registrar; the set-up time in ms, or -1.
double timedCall(Phone &alice, Phone &bob, const std::string &server) {
    // Both recorders are cleared so that events left from the previous call, such as "audio" or
    // "terminated ", cannot satisfy this call's waits.
    alice.listener.clear();
    bob.listener.clear();
    // The clock starts before the INVITE, so the figure covers ringing, the answer and processing
    // on both sides.
    auto start = Clock::now();
    alice.agent.call("bob", "bob", server);
    if (!bob.listener.waitFor("incomingCall ", patience))
        return -1;
    bob.agent.acceptIncomingCall("alice", server);
    if (!alice.listener.waitFor("answer ", patience))
        return -1;
    alice.agent.processAnswer("bob", server);
    // The time is read only after both sides have reported "audio", so it is the later of the two.
    if (!alice.listener.waitFor("audio", patience) || !bob.listener.waitFor("audio", patience))
        return -1;
    double setUp = msSince(start);
    // Tear-down is outside the timed span. Waiting for "terminated " on both sides leaves both
    // phones idle before the next call.
    alice.agent.endCall("bob", server);
    if (!bob.listener.waitFor("terminated ", patience) || !alice.listener.waitFor("terminated ", patience))
        return -1;
    return setUp;
}

// One call that does not complete stops the run with status 1, and no figure is printed.
int setUpTimes(const std::string &server, int calls) {
    Phone alice, bob;
    if (!alice.login("alice", "alicepw", server) || !bob.login("bob", "bobpw", server)) {
        std::fprintf(stderr, "registration failed\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        double ms = timedCall(alice, bob, server);
        if (ms < 0) {
            std::fprintf(stderr, "call %d did not complete\n", i + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::printf("call set-up through kamailio (INVITE until both sides are told to create their audio session, "
                "challenge included), one run per call\n");
    printFigure("calls.invite_to_audio_session_request", times, "ms");
    return 0;
}

int callRate(const std::string &server, int calls) {
    Phone caller;
    if (!caller.login("carol", "carolpw", server)) {
        std::fprintf(stderr, "registration failed\n");
        return 1;
    }
    int port = testbed::freeUdpPort();
    const std::string logDir = testbed::runDir() + "/sipp";
    std::filesystem::create_directories(logDir);
    std::string log = logDir + "/call_bench_uas-" + std::to_string(getpid()) + ".log";
    // sipp answers as the callee on its own port and is killed by timeout after 120 s. Its output
    // goes to a log file named after this process id.
    testbed::ChildProcess sipp({"/usr/bin/timeout", "120", "sipp", "-sf",
                                std::string(QUOR_CALLS_SIPP_DIR) + "/uas_speex16k.xml", "-i", "127.0.0.1", "-p",
                                std::to_string(port), "-m", std::to_string(calls), "-nostdin",
                                "-default_behaviors", "all,-bye"},
                               log);
    // No INVITE is sent until sipp listens on the port, so the first call cannot be lost.
    if (!testbed::waitForUdpListener(port)) {
        std::fprintf(stderr, "sipp did not start, see %s\n", log.c_str());
        return 1;
    }
    // These calls go straight to sipp, not through the registrar, although the caller is
    // registered there.
    std::string peerHost = "127.0.0.1:" + std::to_string(port);
    long rssBefore = currentRssKib();
    auto start = Clock::now();
    // Each call has to end before the next one starts, so the rate counts calls one after another.
    // For example, 200 calls in 4000 ms gives 200 * 1000 / 4000 = 50 calls/s.
    for (int i = 0; i < calls; ++i) {
        caller.listener.clear();
        caller.agent.call("peer", "peer", peerHost);
        if (!caller.listener.waitFor("invite 1 ", patience)) {
            std::fprintf(stderr, "call %d was not answered\n", i + 1);
            return 1;
        }
        caller.agent.processAnswer("peer", peerHost);
        caller.agent.endCall("peer", peerHost);
        if (!caller.listener.waitFor("terminated ", patience)) {
            std::fprintf(stderr, "call %d did not end\n", i + 1);
            return 1;
        }
    }
    double ms = msSince(start);
    int status = sipp.wait();
    std::printf("back-to-back calls against a sipp callee: %d calls in %.1f ms; memory %ld KiB before, "
                "%ld KiB after (sipp status %d)\n",
                calls, ms, rssBefore, currentRssKib(), status);
    printFigure("calls.back_to_back_rate", {calls * 1000.0 / ms}, "calls/s");
    // The rate is printed even if sipp exits with a non-zero status, but the run then still counts
    // as failed.
    return status == 0 ? 0 : 1;
}

} // namespace

int run(int calls) {
    testbed::KamailioInstance registrar(testbed::freeUdpPort());
    if (!registrar.started()) {
        std::fprintf(stderr, "kamailio did not start: %s\n", registrar.scriptLog().c_str());
        return 1;
    }
    std::string server = "127.0.0.1:" + std::to_string(registrar.port());
    // The set-up figure uses at most 100 calls. With the default of 200, that is 100 timed set-ups
    // and then 200 back-to-back calls.
    int failed = setUpTimes(server, std::min(calls, 100));
    // The |= makes the rate run even when the set-up run failed, and the result is 1 if either run
    // failed.
    failed |= callRate(server, calls);
    return failed;
}

int main(int argc, char **argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    // A missing, zero, negative or non-numeric argument (atoi gives 0 for text that is not a
    // number) falls back to 200 calls.
    if (calls < 1)
        calls = 200;
    // Caught here so that every helper process is stopped on the way out.
    try {
        return run(calls);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "call benchmark failed: %s\n", e.what());
        return 1;
    }
}
