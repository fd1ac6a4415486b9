// A host name to look up while no name server can be reached (a machine
// offline): the lookup fails like a host that does not exist, the phone
// keeps answering meanwhile, and Exit still ends the process at once.
//
// Each case runs the whole phone (controller and main window) in a child
// process inside a network and mount namespace of its own: only loopback is
// up, and the resolver configuration names an address without a route.
#include "AppController.h"
#include "RawSipPeer.h"
#include "RecordingListener.h"
#include "screen.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Documentation address (RFC 5737): nothing inside the namespace routes to it.
constexpr const char *unreachableNameServer = "192.0.2.53";

std::string server(const rawsip::Peer &peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

// Makes the calling process offline: its own network namespace with only
// loopback up, and its own view of /etc/resolv.conf. An empty text on
// success, else what failed.
std::string goOffline() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = control >= 0 && ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags |= IFF_UP;
    up = up && ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
    if (control >= 0)
        close(control);
    if (!up)
        return "cannot bring loopback up";
    char config[] = "/tmp/offline-resolv-XXXXXX";
    int file = mkstemp(config);
    const std::string text = std::string("nameserver ") + unreachableNameServer + "\n";
    bool written = file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (file >= 0)
        close(file);
    bool mounted = written && mount(config, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(config);
    return mounted ? "" : "cannot put a resolver configuration in place";
}

// The phone of one user as `main` builds it, logged in at a registrar that
// answers REGISTER and OPTIONS probes from inside the namespace.
struct OfflinePhone {
    OfflinePhone() {
        controller.listenerList.addListener(&reports);
        controller.login("alice", "alicepw", server(registrar));
        std::string request =
            registrar.waitFor([](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); });
        registrar.reply(rawsip::responseTo(request, 200, "OK",
                                           "Contact: " + rawsip::header(request, "Contact") + ";expires=100\r\n"));
        registered = reports.waitFor("registration 1 ");
        window = std::make_unique<screen>(&controller, "alice", "alicepw", QString::fromStdString(server(registrar)));
    }

    // The code of the answer to an OPTIONS, 0 when none came within 1 s.
    int probe(int round) {
        const std::string callId = "offline-probe-" + std::to_string(round);
        registrar.sendTo(controller.userAgent.sipPort(),
                         "OPTIONS sip:alice@127.0.0.1:" + std::to_string(controller.userAgent.sipPort()) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP " + server(registrar) + ";branch=z9hG4bK" + callId +
                             "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\n"
                             "To: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId +
                             "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
        return rawsip::statusCode(registrar.response(callId, 1s));
    }

    rawsip::Peer registrar;
    AppController controller;
    RecordingListener reports;
    std::unique_ptr<screen> window;
    bool registered = false;
};

struct Trigger {
    const char *name;
    std::function<void(OfflinePhone &)> start;
    // The report that says the request to the host failed.
    const char *failure;
};

// A line to the parent over the report pipe.
void say(int pipe, const std::string &line) {
    const std::string text = line + "\n";
    if (write(pipe, text.data(), text.size()) < 0) {
        // The parent has gone; nothing to report to.
    }
}

// The child: the phone offline, the trigger, probes while the lookup is
// under way, then Exit the way the main window's File menu does it.
void runOffline(const Trigger &trigger, int pipe) {
    const std::string offline = goOffline();
    if (!offline.empty())
        return say(pipe, "error " + offline);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "offline_names_test";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);

    OfflinePhone phone;
    say(pipe, std::string("registered ") + (phone.registered ? "1" : "0"));
    trigger.start(phone);
    for (int round = 0; round < 3; ++round) {
        say(pipe, "options " + std::to_string(phone.probe(round)));
        std::this_thread::sleep_for(200ms);
    }
    say(pipe, std::string("failed ") + (phone.reports.waitFor(trigger.failure, 10s) ? "1" : "0"));

    say(pipe, "exit");
    phone.window->slot_exit();
    phone.controller.shutdown();
}

// Reads the child's lines until it closes the pipe or `limit` passes.
std::vector<std::string> readReport(int pipe, std::chrono::milliseconds limit, bool stopAtExit) {
    std::vector<std::string> lines;
    std::string partial;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{pipe, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return lines;
        char buffer[256];
        ssize_t got = read(pipe, buffer, sizeof buffer);
        if (got <= 0)
            return lines;
        partial.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
            lines.push_back(partial.substr(0, end));
            if (stopAtExit && lines.back() == "exit")
                return lines;
        }
    }
}

// Waits up to `limit` for the child to end; kills it when it has not.
bool endedWithin(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

const Trigger triggers[] = {
    {"a SUBSCRIBE whose Contact names a host",
     [](OfflinePhone &phone) {
         phone.registrar.sendTo(phone.controller.userAgent.sipPort(),
                                "SUBSCRIBE sip:alice@127.0.0.1:" + std::to_string(phone.controller.userAgent.sipPort()) +
                                    " SIP/2.0\r\nVia: SIP/2.0/UDP " + server(phone.registrar) +
                                    ";branch=z9hG4bKwatch\r\nMax-Forwards: 70\r\n"
                                    "From: <sip:w@watcher.invalid>;tag=w1\r\nTo: <sip:alice@127.0.0.1>\r\n"
                                    "Call-ID: offline-watch\r\nCSeq: 1 SUBSCRIBE\r\n"
                                    "Contact: <sip:w@watcher.invalid>\r\nEvent: presence\r\nExpires: 60\r\n"
                                    "Content-Length: 0\r\n\r\n");
     },
     "subscription w watcher.invalid:0 0"},
    {"a contact added on a host name",
     [](OfflinePhone &phone) { phone.window->on_adduser("bob", "contacts.invalid"); },
     "subscription bob contacts.invalid:0 0"},
    {"Join Multicast on an invitation naming a host",
     [](OfflinePhone &phone) { phone.window->slot_joinMulticast("group", "conference.invalid"); }, "invite 0 "},
};

TEST(OfflineNames, LookupFailsPhoneAnswersAndExitIsPrompt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    for (const Trigger &trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        int pipes[2];
        ASSERT_EQ(pipe2(pipes, O_CLOEXEC), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipes[0]);
            runOffline(trigger, pipes[1]);
            _exit(0);
        }
        close(pipes[1]);
        const std::vector<std::string> lines = readReport(pipes[0], 30s, true);
        const bool exitAsked = !lines.empty() && lines.back() == "exit";
        const auto asked = std::chrono::steady_clock::now();
        const bool ended = endedWithin(child, exitAsked ? 2s : 0s);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        close(pipes[0]);

        std::ostringstream seen;
        for (const std::string &line : lines)
            seen << line << "; ";
        ASSERT_TRUE(exitAsked) << "the phone never got as far as Exit: " << seen.str();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "registered 1"), 1) << seen.str();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "options 200"), 3) << seen.str();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "failed 1"), 1) << seen.str();
        EXPECT_TRUE(ended) << "still running 2 s after Exit";
        std::cout << trigger.name << ": process ended " << ms.count() << " ms after Exit" << std::endl;
    }
}

} // namespace
