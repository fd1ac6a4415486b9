// Window figures on loopback, two phones in this process through a private
// kamailio, each beside its reference without windows:
//  1. a click on a contact row's call icon until the callee's incoming-call
//     dialog shows (reference: the call operation until the callee's SIP
//     side reports the incoming call);
//  2. the net change of the heap in use (mallinfo2) over 15 rounds of 200
//     chat windows opened, fed and closed, per round (reference: the same
//     rounds without windows).
// Run with QUOR_LOCAL_ADDRESS=127.0.0.1 and a sound server (PULSE_SERVER), from
// the build folder: bench/support/run-with-pulse.sh does so (scripts/bench.sh).
#include "BenchFigures.h"
#include "Desk.h"
#include "KamailioInstance.h"
#include "RecordingListener.h"

#include <QApplication>
#include <QTextBrowser>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop in short steps until `done`; false after 10 s.
template <typename Condition> bool spinUntil(Condition done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The line for people, then the FIGURE line (goal "-" for none); nothing
// when no run measured it.
void report(const char *what, const std::string &figure, const std::vector<double> &values, const char *unit,
            const std::string &goal = "-") {
    if (values.empty())
        return;
    const Spread s = spreadOf(values);
    std::printf("%-60s %8.2f %s (%.2f-%.2f) over %zu runs\n", what, s.median, unit, s.min, s.max, s.runs);
    printFigure(figure, values, unit, goal);
}

// Waits until the dialog thread has carried out everything asked of it.
bool idle(AppController &controller) {
    auto done = std::make_shared<std::promise<void>>();
    controller.userAgent.post([done] { done->set_value(); });
    return done->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A phone without windows: the controller and a listener.
struct BarePhone {
    BarePhone(const std::string &user, const std::string &server)
        : user(QString::fromStdString(user)), server(QString::fromStdString(server)) {
        controller.listenerList.addListener(&reports);
        controller.login(user, "secret", server);
        registered = reports.waitFor("registration 1 ");
    }
    ~BarePhone() { controller.shutdown(); }
    QString user;
    QString server;
    AppController controller;
    RecordingListener reports;
    bool registered = false;
};

// Ends the call from the caller's side and waits until both sides
// have seen it end and renewed their media.
template <typename Phone> bool hangUp(Phone &caller, Phone &callee) {
    caller.reports.clear();
    callee.reports.clear();
    caller.controller.endCall(callee.user.toStdString(), callee.server.toStdString());
    const bool ended = caller.reports.waitFor("terminated ") && callee.reports.waitFor("terminated ");
    QTest::qWait(100); // the windows' own session-end handling
    caller.controller.userAgent.renewMediaSession();
    callee.controller.userAgent.renewMediaSession();
    // The next call starts once both dialog threads have carried this out.
    return ended && idle(caller.controller) && idle(callee.controller);
}

void closeWindows(Desk &desk) {
    const QList<UiUserScreen *> windows = desk.window->userScreens.values(); // closing takes them out
    for (UiUserScreen *window : windows)
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lets closed windows go, as the event loop would between two rounds.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(50); // the windows' sounds go on the next pass
}

size_t heapInUse() {
    settle();
    malloc_trim(0);
    return mallinfo2().uordblks;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    testbed::KamailioInstance registrar(testbed::freeUdpPort());
    if (!registrar.started()) {
        std::fprintf(stderr, "kamailio did not start: %s\n", registrar.scriptLog().c_str());
        return 1;
    }
    const QString server = QString("127.0.0.1:%1").arg(registrar.port());
    int failed = 0;
    std::vector<double> dialogMs, inviteMs;
    {
        Desk caller("user66", "secret", {"user67"}, server);
        Desk callee("user67", "secret", {"user66"}, server);
        if (!caller.registered || !callee.registered) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        for (int run = 0; run < runs; ++run) {
            // Through the windows.
            callee.reports.clear();
            auto start = Clock::now();
            QTest::mouseClick(caller.row(0)->callIconButton, Qt::LeftButton);
            if (!spinUntil([&] { return callee.dialogFrom(caller) && callee.dialogFrom(caller)->isVisible(); })) {
                ++failed;
                continue;
            }
            dialogMs.push_back(msSince(start));
            QTest::mouseClick(callee.dialogFrom(caller)->acceptButton, Qt::LeftButton);
            auto established = [](Desk &desk, Desk &peer) {
                UiUserScreen *window = desk.chatWith(peer);
                return window && window->inCall;
            };
            failed += !spinUntil([&] { return established(caller, callee) && established(callee, caller); });
            failed += !hangUp(caller, callee);
            closeWindows(caller);
            closeWindows(callee);
        }
    }
    {
        // The same SIP and media work without windows.
        BarePhone caller("user68", server.toStdString());
        BarePhone callee("user69", server.toStdString());
        for (int run = 0; run < runs && caller.registered && callee.registered; ++run) {
            caller.reports.clear();
            callee.reports.clear();
            auto start = Clock::now();
            caller.controller.call("user69", "user69", server.toStdString());
            if (!callee.reports.waitFor("incomingCall ")) {
                ++failed;
                continue;
            }
            inviteMs.push_back(msSince(start));
            callee.controller.acceptIncomingCall("user68", server.toStdString());
            bool ok = callee.reports.waitFor("audio");
            callee.controller.userAgent.startMedia();
            ok = ok && caller.reports.waitFor("answer ");
            caller.controller.userAgent.processAnswer("user69", server.toStdString());
            ok = ok && caller.reports.waitFor("audio");
            caller.controller.userAgent.startMedia();
            failed += !ok;
            failed += !hangUp(caller, callee);
        }
    }
    report("row call icon -> incoming dialog shown", "ui.call_icon_to_incoming_dialog", dialogMs, "ms", "<=50");
    report("  reference: call -> incoming call reported (no window)", "ui.call_to_incoming.reference", inviteMs, "ms");
    {
        Desk caller("user66", "secret", {}, server);

        // Memory: rounds of 200 chat windows opened, fed and closed.
        auto round = [&](bool windows) {
            for (int i = 0; i < 200; ++i) {
                const QString user = QString("peer%1").arg(i);
                if (windows) {
                    caller.window->slot_onIncomingMessage(user, "127.0.0.1:0", "hello <b>there</b>");
                    UiUserScreen *window = caller.window->userScreens.value(rules::peerKey(user, "127.0.0.1:0"));
                    for (int m = 0; m < 10; ++m)
                        window->appendMessage(QString("message %1").arg(m), m % 2);
                    window->close();
                } else {
                    QString line = rules::peerKey(user, "127.0.0.1:0");
                    line.squeeze();
                }
            }
        };
        // A leak grows the heap round after round, while caches that fill and
        // purge swing single rounds by tens of KiB either way: the figure is
        // the net change over many rounds, per round.
        constexpr int rounds = 15;
        auto growthPerRound = [&](bool windows) {
            const size_t start = heapInUse();
            for (int r = 0; r < rounds; ++r) {
                round(windows);
                settle();
            }
            return (double(heapInUse()) - double(start)) / 1024.0 / rounds;
        };
        round(true); // first use fills caches
        report("heap change per round of 200 chat windows opened, fed, closed (15 rounds)",
               "ui.heap_growth.chat_windows_200", {growthPerRound(true)}, "KiB", "<=1");
        report("  reference: the same rounds without windows", "ui.heap_growth.reference", {growthPerRound(false)},
               "KiB");
    }
    std::fprintf(stderr, "%d failed runs\n", failed);
    return failed ? 1 : 0;
}
