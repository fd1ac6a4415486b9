// The sustained rate of incoming MESSAGEs through the whole program: the
// controller logged in at a private kamailio with its main window, as
// quorconf-lite runs them, on the offscreen platform; a sipp UAC floods its
// SIP port on loopback and the chat windows receive the messages.
// Each level holds a rate for `seconds` (default 10) from a sender of its
// own, so into a chat window of its own. A level passes when sipp saw every
// 200 without retransmitting and the window showed every message within a
// second of the last answer. A ladder rises until a level fails and gives
// its highest passed level (">=" when its top level passed too); three
// ladders make the figure.
// Run from the build folder, where the windows find their sounds, with a
// private PulseAudio server (bench/support/run-with-pulse.sh does so).
#include "BenchFigures.h"
#include "Desk.h"
#include "KamailioInstance.h"
#include "ProcessFigures.h"
#include "SippFlood.h"

#include <QApplication>
#include <QEventLoop>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <vector>

namespace {

const std::vector<int> ladder{500, 1000, 2000, 4000, 6000, 8000, 10000, 12000, 16000, 20000, 24000, 32000};
constexpr int ladders = 3;

// Runs the application's event loop, as the program does, until `done` holds
// or `timeoutMs` passed; `done` is looked at every 20 ms.
template <typename Condition> void runEventLoopUntil(Condition done, int timeoutMs) {
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start(20);
    loop.exec();
}

// Messages the chat window with `sender` shows: one paragraph each.
int shownFrom(const Desk &desk, const QString &sender) {
    for (UiUserScreen *window : desk.window->userScreens)
        if (window->peerUser == sender) {
            const QTextDocument *text = window->chatView->document();
            return text->isEmpty() ? 0 : text->blockCount();
        }
    return 0;
}

struct Level {
    SippFloodResult sipp;
    int shown = 0;
};

Level holdLevel(Desk &desk, const std::string &sender, int rate, int messages) {
    const int port = desk.controller.userAgent.sipPort();
    auto flood = std::async(std::launch::async, [=] { return sippFlood(port, sender, rate, messages); });
    runEventLoopUntil([&] { return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      (messages / rate + 90) * 1000);
    Level level;
    level.sipp = flood.get();
    const QString name = QString::fromStdString(sender);
    runEventLoopUntil([&] { return shownFrom(desk, name) >= messages; }, 1000);
    level.shown = shownFrom(desk, name);
    return level;
}

int run(int holdSeconds) {
    testbed::KamailioInstance registrar(testbed::freeUdpPort());
    if (!registrar.started()) {
        std::fprintf(stderr, "kamailio did not start: %s\n", registrar.scriptLog().c_str());
        return 1;
    }
    Desk desk("user65", "secret", {}, QString("127.0.0.1:%1").arg(registrar.port()));
    if (!desk.registered) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    std::vector<double> sustained;
    for (int round = 1; round <= ladders; ++round) {
        int passed = 0;
        for (int rate : ladder) {
            const int messages = rate * holdSeconds;
            const std::string sender = "flood" + std::to_string(round) + "x" + std::to_string(rate);
            const Level level = holdLevel(desk, sender, rate, messages);
            const bool clean = level.sipp.status == 0 && level.sipp.retransmissions == 0 && level.shown == messages;
            std::printf("ladder %d, %5d/s for %d s: %d of %d shown, sipp status %d, %ld retransmissions, memory "
                        "%ld KiB\n",
                        round, rate, holdSeconds, level.shown, messages, level.sipp.status,
                        level.sipp.retransmissions, currentRssKib());
            std::fflush(stdout);
            if (!clean)
                break;
            passed = rate;
        }
        sustained.push_back(passed);
    }
    std::printf("incoming MESSAGEs shown in the chat windows, highest level held %d s without a loss or "
                "retransmission (0: below %d/s)\n",
                holdSeconds, ladder.front());
    printFigure("messages.sustained_rate_windows", sustained, "/s", ">=6000", ladder.back());
    // Quitting while the SIP side still works through a flood ends the
    // process at once, without the registrar's destructor: it stops first.
    registrar.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("QUOR_LOCAL_ADDRESS", "127.0.0.1", 0);
    QApplication app(argc, argv);
    // Caught here so that every helper process is stopped on the way out.
    try {
        return run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "window message benchmark failed: %s\n", e.what());
        return 1;
    }
}
