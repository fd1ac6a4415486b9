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
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Documentation address (RFC 5737): nothing inside the namespace routes to it.
constexpr const char *unreachableNameServer = "192.0.2.53";
constexpr const char *loopbackNameServer = "127.0.0.1";

std::string server(const rawsip::Peer &peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

// Makes the calling process offline: its own network namespace with only
// loopback up, and its own /etc/resolv.conf naming `nameServer`. An empty
// text on success, else what failed.
std::string goOffline(const char *nameServer) {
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
    const std::string text = std::string("nameserver ") + nameServer + "\n";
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
    RecordingListener reports; // outlives the SIP side that reports to it
    AppController controller;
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
    const std::string offline = goOffline(unreachableNameServer);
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

// Reads the child's lines until it says "exit", closes the pipe or `limit` passes.
std::vector<std::string> readReport(int pipe, std::chrono::milliseconds limit) {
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
            if (lines.back() == "exit")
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

// What a child reported, and how its end went.
struct ChildRun {
    std::vector<std::string> lines;
    bool exitAsked = false;       // it reported "exit" before it ended
    bool ended = false;           // it ended by itself in time
    std::chrono::milliseconds afterExit{0};

    std::string seen() const {
        std::string text;
        for (const std::string &line : lines)
            text += line + "; ";
        return text;
    }
    long has(const std::string &line) const { return std::count(lines.begin(), lines.end(), line); }
};

// Runs `body` in a child process and reads its report. A child that says
// "exit" must then end within `exitLimit`; one that does not ends within 30 s.
ChildRun runChild(const std::function<void(int)> &body, std::chrono::milliseconds exitLimit) {
    ChildRun run;
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0)
        return run;
    pid_t child = fork();
    if (child == 0) {
        close(pipes[0]);
        body(pipes[1]);
        _exit(0);
    }
    close(pipes[1]);
    if (child < 0) {
        close(pipes[0]);
        return run;
    }
    run.lines = readReport(pipes[0], 30s);
    run.exitAsked = !run.lines.empty() && run.lines.back() == "exit";
    const auto asked = std::chrono::steady_clock::now();
    run.ended = endedWithin(child, run.exitAsked ? exitLimit : 10s);
    run.afterExit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    close(pipes[0]);
    return run;
}

TEST(OfflineNames, LookupFailsPhoneAnswersAndExitIsPrompt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    for (const Trigger &trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        const ChildRun run = runChild([&](int pipe) { runOffline(trigger, pipe); }, 2s);
        ASSERT_TRUE(run.exitAsked) << "the phone never got as far as Exit: " << run.seen();
        EXPECT_EQ(run.has("registered 1"), 1) << run.seen();
        EXPECT_EQ(run.has("options 200"), 3) << run.seen();
        EXPECT_EQ(run.has("failed 1"), 1) << run.seen();
        EXPECT_TRUE(run.ended) << "still running 2 s after Exit";
        std::cout << trigger.name << ": process ended " << run.afterExit.count() << " ms after Exit" << std::endl;
    }
}

// A name server on loopback inside the namespace: "registrar.test" is
// 127.0.0.1, every other name does not exist.
class TestNameServer {
public:
    TestNameServer() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (bound)
            thread = std::thread([this] { serve(); });
    }
    ~TestNameServer() {
        running = false;
        if (thread.joinable())
            thread.join();
        close(fd);
    }
    bool bound = false;

private:
    void serve() {
        while (running) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            char query[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t got = recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (got < 12)
                continue;
            std::string name;
            std::size_t at = 12;
            while (at < static_cast<std::size_t>(got) && query[at] != 0) {
                const std::size_t label = static_cast<unsigned char>(query[at]);
                name += std::string(query + at + 1, std::min(label, got - at - 1)) + ".";
                at += label + 1;
            }
            const std::size_t questionEnd = at + 5;
            if (questionEnd > static_cast<std::size_t>(got))
                continue;
            const int type = (static_cast<unsigned char>(query[at + 1]) << 8) | static_cast<unsigned char>(query[at + 2]);
            const bool known = name == "registrar.test.";
            const bool address = known && type == 1;
            std::string answer(query, questionEnd);
            answer[2] = static_cast<char>(0x81);
            answer[3] = static_cast<char>(known ? 0x80 : 0x83); // no error, or no such name
            const char counts[] = {0, 1, 0, static_cast<char>(address ? 1 : 0), 0, 0, 0, 0};
            answer.replace(4, 8, counts, 8);
            if (address)
                answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
        }
    }

    int fd;
    std::atomic<bool> running{true};
    std::thread thread;
};

// Names are looked up through the name server as before: a known registrar
// gets the REGISTER, an unknown one fails, and so does any name when the
// name server's host refuses (nothing on its port).
TEST(OfflineNames, AnsweringNameServerStillResolves) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    const struct {
        const char *host;
        bool serving;
        const char *outcome;
    } cases[] = {{"registrar.test", true, "register arrived"},
                 {"missing.test", true, "registration failed"},
                 {"registrar.test", false, "registration failed"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.serving ? "" : ", name server refusing"));
        const ChildRun run = runChild(
            [&](int pipe) {
                const std::string offline = goOffline(loopbackNameServer);
                if (!offline.empty())
                    return say(pipe, "error " + offline);
                std::optional<TestNameServer> names;
                if (c.serving)
                    names.emplace();
                rawsip::Peer registrar;
                RecordingListener reports;
                AppController controller;
                controller.listenerList.addListener(&reports);
                controller.login("alice", "alicepw", std::string(c.host) + ":" + std::to_string(registrar.port()));
                const auto isRegister = [](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); };
                for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
                    if (!registrar.waitFor(isRegister, 20ms).empty())
                        return say(pipe, "register arrived");
                    if (reports.count("registration 0 ") > 0)
                        return say(pipe, "registration failed");
                }
            },
            2s);
        EXPECT_TRUE(run.ended) << run.seen();
        EXPECT_EQ(run.lines, std::vector<std::string>{c.outcome}) << run.seen();
    }
}

// Whatever the SIP side is busy with, ending the run ends the process at once.
TEST(OfflineNames, ExitEndsTheProcessWhileTheDialogThreadIsStuck) {
    const ChildRun run = runChild(
        [](int pipe) {
            AppController controller;
            std::atomic<bool> stuck{false};
            controller.userAgent.post([&] {
                stuck = true;
                std::this_thread::sleep_for(60s);
            });
            while (!stuck)
                std::this_thread::sleep_for(1ms);
            say(pipe, "exit");
            controller.shutdown();
        },
        2s);
    ASSERT_TRUE(run.exitAsked) << run.seen();
    EXPECT_TRUE(run.ended) << "still running 2 s after Exit";
    std::cout << "process ended " << run.afterExit.count() << " ms after Exit" << std::endl;
}

} // namespace
