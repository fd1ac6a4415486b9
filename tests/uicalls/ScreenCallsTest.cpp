// Two phones in this process, each a controller with its main window,
// through the test registrar: chat, calls with audio both ways, hang-ups,
// denial, a caller giving up, and a group call to a stand-in group server
// with an invitation and a refer.
#include "Desk.h"
#include "RtpCapture.h"
#include "ModalDialogs.h"
#include "QtPrinting.h"
#include "SippRunner.h"
#include "SippTemplate.h"
#include "Sound.h"
#include "TestSignal.h"

#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Each side sends its own marker tone, so a recording tells whose audio it holds.
constexpr double callerTone = 600.0;
constexpr double calleeTone = 1500.0;

class ScreenCalls : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        signalDir = new QTemporaryDir;
        ASSERT_TRUE(writeTestSignal(callerSignal(), {callerTone, {0.3, 4.0}}));
        ASSERT_TRUE(writeTestSignal(calleeSignal(), {calleeTone, {0.3, 4.0}}));
    }
    static void TearDownTestSuite() { delete signalDir; }
    static std::string callerSignal() { return signalDir->filePath("caller.wav").toStdString(); }
    static std::string calleeSignal() { return signalDir->filePath("callee.wav").toStdString(); }

    void SetUp() override {
        ASSERT_TRUE(caller.registered);
        ASSERT_TRUE(callee.registered);
    }

    // Opens the chat window with `peer` from the contact row and chooses a
    // sound file to send and a file to record into.
    static UiUserScreen *prepareMedia(Desk &desk, const Desk &peer, const QString &input, const QString &record) {
        QTest::mouseClick(desk.row(0)->chatIconButton, Qt::LeftButton);
        UiUserScreen *window = desk.chatWith(peer);
        if (!window)
            return nullptr;
        answerFileDialog(input, nullptr);
        window->soundFileButton->click();
        answerFileDialog(record, nullptr);
        window->recordButton->click();
        return window;
    }

    // The caller clicks the callee's call icon; the callee's dialog shows.
    IncomingCall *ringCallee() {
        QTest::mouseClick(caller.row(0)->callIconButton, Qt::LeftButton);
        settle([&] { return callee.dialogFrom(caller) && callee.dialogFrom(caller)->isVisible(); });
        return callee.dialogFrom(caller);
    }

    // The caller calls from the row; the callee accepts; both windows show the call.
    bool establish() {
        IncomingCall *dialog = ringCallee();
        if (!dialog)
            return false;
        QTest::mouseClick(dialog->acceptButton, Qt::LeftButton);
        return settle([&] {
            return caller.chatWith(callee) && callee.chatWith(caller) && caller.chatWith(callee)->inCall &&
                   lastLine(caller.chatWith(callee)->statusView) == "Call established ..." &&
                   callee.reports.count("invite 1 ") > 0;
        });
    }

    static void clickHangUp(Desk &desk, const Desk &peer) {
        QTest::mouseClick(desk.chatWith(peer)->hangUpButton, Qt::LeftButton);
    }

    // A window whose call ended shows `line` last (no window for nullptr),
    // no call, and the hang-up sound only when `hears`.
    static void expectEnded(UiUserScreen *window, const char *line, bool hears) {
        if (!line) {
            EXPECT_EQ(window, nullptr);
            return;
        }
        ASSERT_TRUE(window);
        EXPECT_EQ(lastLine(window->statusView), line);
        EXPECT_FALSE(window->callLive());
        EXPECT_FALSE(window->hangUpButton->isEnabled());
        EXPECT_TRUE(window->callButton->isEnabled());
        EXPECT_EQ(window->currentSound()->playing(), hears);
        if (hears) {
            EXPECT_EQ(window->currentSound()->resource(), "resources/hungup.wav");
        }
    }

    void closeWindows() {
        for (Desk *desk : {&caller, &callee})
            for (UiUserScreen *window : desk->window->userScreens.values()) // closing takes it out
                window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(300);
        caller.reports.clear();
        callee.reports.clear();
    }

    static void expectAudioFrom(const QString &recording, double expected, double other) {
        const WavAudio audio = readWav(recording.toStdString());
        ASSERT_GT(audio.seconds(), 1.0) << recording.toStdString();
        EXPECT_GT(rmsLevel(audio), 0.02) << recording.toStdString();
        EXPECT_GT(toneStrength(audio, expected), 4 * toneStrength(audio, other)) << recording.toStdString();
    }

    static QTemporaryDir *signalDir;
    Desk caller{"user56", "secret", {"user57"}};
    Desk callee{"user57", "secret", {"user56"}};
    QTemporaryDir dir;
};

QTemporaryDir *ScreenCalls::signalDir = nullptr;

TEST_F(ScreenCalls, ChatBothWaysOpensTheWindowAtTheReceiver) {
    QTest::mouseClick(caller.row(0)->chatIconButton, Qt::LeftButton);
    UiUserScreen *mine = caller.chatWith(callee);
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine->extended);
    mine->messageEdit->clear();
    QTest::keyClicks(mine->messageEdit, "hello <img src=\"x.png\"> &amp;");
    QTest::keyClick(mine->messageEdit, Qt::Key_Return);

    ASSERT_TRUE(settle([&] { return callee.chatWith(caller) != nullptr; }));
    UiUserScreen *theirs = callee.chatWith(caller);
    EXPECT_TRUE(theirs->isVisible());
    EXPECT_FALSE(theirs->extended);
    EXPECT_EQ(lastLine(theirs->chatView), "hello <img src=\"x.png\"> &amp;");
    EXPECT_TRUE(shown(theirs->chatView->toPlainText()).startsWith("user56 says :"));

    theirs->messageEdit->setText("hi back");
    QTest::mouseClick(theirs->sendButton, Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return lastLine(mine->chatView) == "hi back"; }));
    EXPECT_EQ(caller.window->userScreens.size(), 1);
}

struct HangUpCase {
    const char *name;
    bool callerHangsUp;
};

TEST_F(ScreenCalls, CallFromRowAcceptedCarriesAudioBothWaysUntilHungUp) {
    for (const HangUpCase c : {HangUpCase{"caller hangs up", true}, HangUpCase{"callee hangs up", false}}) {
        SCOPED_TRACE(c.name);
        const QString callerRecording = dir.filePath(QString("caller-%1.wav").arg(c.callerHangsUp));
        const QString calleeRecording = dir.filePath(QString("callee-%1.wav").arg(c.callerHangsUp));
        UiUserScreen *mine = prepareMedia(caller, callee, QString::fromStdString(callerSignal()), callerRecording);
        UiUserScreen *theirs = prepareMedia(callee, caller, QString::fromStdString(calleeSignal()), calleeRecording);
        ASSERT_TRUE(mine && theirs);
        caller.reports.clear();
        callee.reports.clear();

        IncomingCall *dialog = ringCallee();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Incoming call from user56");
        EXPECT_TRUE(dialog->ring().playing());
        EXPECT_EQ(lastLine(mine->statusView), "Calling user57 ..."); // an open window shows the call too
        QTest::mouseClick(dialog->acceptButton, Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->ring().playing());

        ASSERT_TRUE(settle([&] { return lastLine(mine->statusView) == "Call established ..."; }));
        EXPECT_EQ(lastLine(theirs->statusView), "Call established ...");
        EXPECT_TRUE(mine->inCall && theirs->inCall);
        // Media started on both sides: each took the negotiated session.
        EXPECT_TRUE(caller.reports.waitFor("audio"));
        EXPECT_TRUE(callee.reports.waitFor("audio"));

        QTest::qWait(4000);
        Desk &hanging = c.callerHangsUp ? caller : callee;
        Desk &other = c.callerHangsUp ? callee : caller;
        UiUserScreen *hangingWindow = c.callerHangsUp ? mine : theirs;
        UiUserScreen *otherWindow = c.callerHangsUp ? theirs : mine;
        QTest::mouseClick(hangingWindow->hangUpButton, Qt::LeftButton);
        EXPECT_EQ(lastLine(hangingWindow->statusView), "You hung up...");
        ASSERT_TRUE(settle([&] { return !otherWindow->inCall; }));
        EXPECT_EQ(lastLine(otherWindow->statusView), hanging.user + " hungup ...");
        EXPECT_TRUE(otherWindow->currentSound()->playing());
        EXPECT_EQ(otherWindow->currentSound()->resource(), "resources/hungup.wav");
        ASSERT_TRUE(hanging.reports.waitFor("terminated "));
        ASSERT_TRUE(other.reports.waitFor("terminated "));
        // The media session is renewed on the main thread's request; let it finish.
        QTest::qWait(1500);
        expectAudioFrom(calleeRecording, callerTone, calleeTone);
        expectAudioFrom(callerRecording, calleeTone, callerTone);

        mine->close();
        theirs->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(caller.window->userScreens.isEmpty());
    }
}

// Who ends a call and how, and what both sides show once every report of
// it has arrived: the status line, the sound, and how each SIP side
// reported the end (which side sent the BYE or CANCEL, or refused).
struct EndCase {
    const char *name;
    bool established; // else the callee's dialog still rings
    void (*act)(ScreenCalls &);
    const char *callerLine;   // nullptr: the caller's window is closed
    bool callerHears;         // the hang-up sound plays at the caller
    const char *callerReport; // how the caller's SIP side saw the end
    const char *calleeLine;   // nullptr: the callee has no window
    bool calleeHears;
    const char *calleeReport;
};

TEST_F(ScreenCalls, WhoEndsTheCallAndHowIsShownOnBothSides) {
    using T = ScreenCalls;
    const EndCase cases[] = {
        {"caller's Hang Up", true, [](T &t) { t.clickHangUp(t.caller, t.callee); }, "You hung up...", false, "here",
         "user56 hungup ...", true, "peer"},
        {"callee's Hang Up", true, [](T &t) { t.clickHangUp(t.callee, t.caller); }, "user57 hungup ...", true,
         "peer", "You hung up...", false, "here"},
        {"caller closes the window", true, [](T &t) { t.caller.chatWith(t.callee)->close(); }, nullptr, false,
         "here", "user56 hungup ...", true, "peer"},
        {"callee closes the window", true, [](T &t) { t.callee.chatWith(t.caller)->close(); },
         "user57 hungup ...", true, "peer", nullptr, false, "here"},
        {"Deny", false, [](T &t) { QTest::mouseClick(t.callee.dialogFrom(t.caller)->denyButton, Qt::LeftButton); },
         "user57 could not be reached", true, "unreachable", nullptr, false, "here"},
        {"Escape on the dialog", false, [](T &t) { QTest::keyClick(t.callee.dialogFrom(t.caller), Qt::Key_Escape); },
         "user57 could not be reached", true, "unreachable", nullptr, false, "here"},
        {"closing the dialog", false, [](T &t) { t.callee.dialogFrom(t.caller)->close(); },
         "user57 could not be reached", true, "unreachable", nullptr, false, "here"},
        {"caller's CANCEL by Hang Up", false, [](T &t) { t.clickHangUp(t.caller, t.callee); }, "You hung up...",
         false, "here", nullptr, false, "peer"},
        {"caller closes the ringing window", false, [](T &t) { t.caller.chatWith(t.callee)->close(); }, nullptr,
         false, "here", nullptr, false, "peer"},
        {"ring time-out", false, [](T &) {}, "user57 could not be reached", true, "unreachable", nullptr, false, "dropped"},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.established)
            ASSERT_TRUE(establish());
        else
            ASSERT_TRUE(ringCallee());
        IncomingCall *dialog = callee.dialogFrom(caller);
        const QPointer<IncomingCall> ringing(dialog);
        caller.reports.clear();
        callee.reports.clear();
        c.act(*this);
        // Every report of the end has arrived and been handled.
        ASSERT_TRUE(caller.reports.waitFor("terminated ", std::chrono::seconds(15)));
        ASSERT_TRUE(callee.reports.waitFor("terminated ", std::chrono::seconds(15)));
        QTest::qWait(500);
        EXPECT_EQ(caller.reports.reports().back(), "terminated user57 " + registrarServer().toStdString() + " " +
                                                       c.callerReport);
        EXPECT_EQ(callee.reports.reports().back(), "terminated user56 " + registrarServer().toStdString() + " " +
                                                       c.calleeReport);
        EXPECT_EQ(caller.reports.count("terminated "), 1u);
        EXPECT_EQ(callee.reports.count("terminated "), 1u);
        expectEnded(caller.chatWith(callee), c.callerLine, c.callerHears);
        expectEnded(callee.chatWith(caller), c.calleeLine, c.calleeHears);
        // No dialog is left ringing or kept.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(ringing.isNull());
        EXPECT_TRUE(callee.window->incomingCalls.isEmpty());
        closeWindows();
    }
}

// The third caller's dialog at `desk`, if one shows.
IncomingCall *thirdCallerDialog(const Desk &desk) {
    for (IncomingCall *dialog : desk.window->incomingCalls)
        if (dialog->callerUser.startsWith("third") && dialog->isVisible())
            return dialog;
    return nullptr;
}

std::string sippScenario(const char *name) { return std::string(QUOR_UICALLS_SIPP_DIR) + "/" + name; }

// One call at a time: a second caller during a call is told busy at once,
// the user hears nothing of it, and the running call goes on untouched.
TEST_F(ScreenCalls, SecondCallerDuringACallIsBusyAndTheCallGoesOn) {
    ASSERT_TRUE(establish());
    // Only this call's RTP to the caller counts: ports are drawn from the
    // whole rule's range, and other calls may run on loopback meanwhile.
    const int callerRtp = caller.controller.userAgent.rtpPort();
    interop::RtpCapture rtp(dir.path().toStdString(), {callerRtp, callerRtp + 1});
    ASSERT_TRUE(rtp.started());
    callee.reports.clear();
    QTest::qWait(2500);
    const auto before = interop::RtpCapture::Clock::now();
    testbed::SippRunner third(sippScenario("uac_busy.xml"), {"-s", "user57"}, 15);
    EXPECT_EQ(third.wait(), 0) << third.logPath();
    const auto refused = interop::RtpCapture::Clock::now();
    QTest::qWait(2500);
    const auto after = interop::RtpCapture::Clock::now();
    EXPECT_TRUE(callee.window->incomingCalls.isEmpty());
    EXPECT_EQ(callee.reports.count("incomingCall "), 0u);
    EXPECT_EQ(callee.reports.count("terminated "), 0u);
    EXPECT_EQ(lastLine(callee.chatWith(caller)->statusView), "Call established ...");
    // The call's RTP flows on at least as before (the fault stopped it dead).
    const int sentBefore = rtp.between(before - std::chrono::seconds(2), before).toPeer;
    const int sentAfter = rtp.between(refused + std::chrono::milliseconds(500), after).toPeer;
    EXPECT_GT(sentBefore, 20) << "before " << sentBefore;
    EXPECT_GE(sentAfter * 10, sentBefore * 9) << "before " << sentBefore << ", after " << sentAfter;
    // The callee's Hang Up ends its own call with the caller.
    clickHangUp(callee, caller);
    ASSERT_TRUE(caller.reports.waitFor("terminated "));
    EXPECT_EQ(caller.reports.reports().back(), "terminated user57 " + registrarServer().toStdString() + " peer");
    ASSERT_TRUE(settle([&] { return !caller.chatWith(callee)->callLive(); }));
    EXPECT_EQ(lastLine(caller.chatWith(callee)->statusView), "user57 hungup ...");
}

// A newer caller replaces a call still ringing: the first caller learns the
// callee is busy, and the first dialog goes.
TEST_F(ScreenCalls, ANewerCallerReplacesTheRingingCall) {
    const QPointer<IncomingCall> first = ringCallee();
    ASSERT_TRUE(first);
    testbed::SippRunner third(sippScenario("uac_ring_denied.xml"), {"-s", "user57"}, 15);
    ASSERT_TRUE(settle([&] { return thirdCallerDialog(callee) != nullptr; }));
    ASSERT_TRUE(caller.reports.waitFor("terminated "));
    EXPECT_EQ(caller.reports.reports().back(), "terminated user57 " + registrarServer().toStdString() + " busy");
    ASSERT_TRUE(settle([&] { return first.isNull(); }));
    EXPECT_TRUE(settle([&] { return lastLine(caller.chatWith(callee)->statusView) == "user57 is busy"; }));
    EXPECT_EQ(caller.chatWith(callee)->currentSound()->resource(), "resources/hungup.wav");
    EXPECT_EQ(callee.chatWith(caller), nullptr);
    QTest::mouseClick(thirdCallerDialog(callee)->denyButton, Qt::LeftButton);
    EXPECT_EQ(third.wait(), 0) << third.logPath();
    EXPECT_TRUE(callee.window->incomingCalls.isEmpty());
}

struct RefusalCase {
    const char *status;
    const char *line;
};

// An outgoing call refused with a final answer says why, not "hungup".
TEST_F(ScreenCalls, RefusedCallsShowTheReason) {
    const RefusalCase cases[] = {
        {"486", "peer is busy"}, {"603", "peer declined the call"}, {"404", "peer could not be reached"}};
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.status);
        const int port = testbed::freeUdpPort();
        testbed::SippRunner peer(fillScenario("uas_refuse.xml.in", {{"STATUS", c.status}}),
                                 {"-p", std::to_string(port)}, 15);
        ASSERT_TRUE(testbed::waitForUdpListener(port));
        const QString host = QString("127.0.0.1:%1").arg(port);
        caller.window->slot_call("peer", host);
        UiUserScreen *window = caller.window->userScreens.value(rules::peerKey("peer", host));
        ASSERT_TRUE(window);
        EXPECT_EQ(peer.wait(), 0) << peer.logPath();
        ASSERT_TRUE(settle([&] { return !window->callLive(); }));
        EXPECT_EQ(lastLine(window->statusView), c.line);
        EXPECT_EQ(window->currentSound()->resource(), "resources/hungup.wav");
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct RingingCloseCase {
    const char *name;
    void (*call)(ScreenCalls &);
    bool otherCallUp;
};

// Closing a window whose call rings cancels that call and nothing else;
// a call that was up before it was placed had ended already.
TEST_F(ScreenCalls, ClosingARingingWindowCancelsOnlyItsCall) {
    using T = ScreenCalls;
    auto rowIcon = [](T &t) { QTest::mouseClick(t.caller.row(0)->callIconButton, Qt::LeftButton); };
    auto callButton = [](T &t) {
        QTest::mouseClick(t.caller.row(0)->chatIconButton, Qt::LeftButton);
        t.caller.chatWith(t.callee)->extend();
        QTest::mouseClick(t.caller.chatWith(t.callee)->callButton, Qt::LeftButton);
    };
    auto rowWithWindowOpen = [](T &t) {
        QTest::mouseClick(t.caller.row(0)->chatIconButton, Qt::LeftButton);
        QTest::mouseClick(t.caller.row(0)->callIconButton, Qt::LeftButton);
    };
    const RingingCloseCase cases[] = {
        {"row icon", rowIcon, false},          {"Call button", callButton, false},
        {"row, window open", rowWithWindowOpen, false}, {"row icon, another call up", rowIcon, true},
        {"Call button, another call up", callButton, true}, {"row, window open, another call up", rowWithWindowOpen, true},
    };
    for (const RingingCloseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int port = testbed::freeUdpPort();
        const QString otherHost = QString("127.0.0.1:%1").arg(port);
        std::unique_ptr<testbed::SippRunner> other;
        UiUserScreen *otherWindow = nullptr;
        if (c.otherCallUp) {
            other = std::make_unique<testbed::SippRunner>(QUOR_CALLS_SIPP_DIR "/uas_speex16k.xml",
                                                          std::vector<std::string>{"-p", std::to_string(port)}, 30);
            ASSERT_TRUE(testbed::waitForUdpListener(port));
            caller.window->slot_call("peer", otherHost);
            otherWindow = caller.window->userScreens.value(rules::peerKey("peer", otherHost));
            ASSERT_TRUE(settle([&] { return otherWindow->inCall; }));
        }
        c.call(*this);
        ASSERT_TRUE(settle([&] { return callee.dialogFrom(caller) && callee.dialogFrom(caller)->isVisible(); }));
        UiUserScreen *ringing = caller.chatWith(callee);
        ASSERT_TRUE(ringing && ringing->callRinging());
        EXPECT_TRUE(ringing->hangUpButton->isEnabled());
        if (other) {
            // Placing this call ended the other one first, as its Hang Up would.
            ASSERT_TRUE(caller.reports.waitFor("terminated peer "));
            EXPECT_EQ(caller.reports.reports().back(), "terminated peer " + otherHost.toStdString() + " here");
            EXPECT_EQ(lastLine(otherWindow->statusView), "You hung up...");
            EXPECT_FALSE(otherWindow->callLive());
            EXPECT_EQ(other->wait(), 0) << other->logPath();
        }
        caller.reports.clear();
        ringing->close();
        // The callee's dialog closes: its caller sent CANCEL.
        ASSERT_TRUE(callee.reports.waitFor("terminated "));
        EXPECT_EQ(callee.reports.reports().back(), "terminated user56 " + registrarServer().toStdString() + " peer");
        EXPECT_TRUE(settle([&] { return callee.window->incomingCalls.isEmpty(); }));
        ASSERT_TRUE(caller.reports.waitFor("terminated "));
        QTest::qWait(500);
        EXPECT_EQ(caller.reports.reports(),
                  (std::vector<std::string>{"invite 0 Call Failed",
                                            "terminated user57 " + registrarServer().toStdString() + " here"}));
        closeWindows();
    }
}

TEST_F(ScreenCalls, AnswerWithoutWindowEndsTheCall) {
    // A call placed with no window to show it.
    caller.controller.call("user57", "user57", registrarServer().toStdString());
    ASSERT_TRUE(settle([&] { return callee.dialogFrom(caller) && callee.dialogFrom(caller)->isVisible(); }));
    QTest::mouseClick(callee.dialogFrom(caller)->acceptButton, Qt::LeftButton);
    UiUserScreen *theirs = callee.chatWith(caller);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(lastLine(theirs->statusView), "Call established ...");
    ASSERT_TRUE(settle([&] { return lastLine(theirs->statusView) == "user56 hungup ..."; }));
    EXPECT_TRUE(caller.reports.waitFor("answer user57 "));
    EXPECT_TRUE(caller.window->userScreens.isEmpty());
}

TEST_F(ScreenCalls, GroupCallInvitationJoinAndRefer) {
    const int groupPort = testbed::freeUdpPort();
    const QString server = QString("127.0.0.1:%1").arg(groupPort);
    const QString group = "team@" + server;
    {
        testbed::SippRunner groupServer(QUOR_UICALLS_SIPP_DIR "/uas_group_refer.xml", {"-p", std::to_string(groupPort)},
                                        30);
        ASSERT_TRUE(testbed::waitForUdpListener(groupPort));
        caller.window->slot_createMulticast("team", server);
        UiUserScreen *groupWindow = caller.window->userScreens.value(rules::peerKey("team", server));
        ASSERT_TRUE(groupWindow);
        ASSERT_TRUE(settle([&] { return lastLine(groupWindow->statusView) == "Call established ..."; }));
        EXPECT_EQ(caller.window->currentGroup, group);

        // The invitation goes from the callee's window at the caller's side.
        QTest::mouseClick(caller.row(0)->chatIconButton, Qt::LeftButton);
        UiUserScreen *inviting = caller.chatWith(callee);
        ASSERT_TRUE(inviting);
        QTest::mouseClick(inviting->inviteButton, Qt::LeftButton);
        EXPECT_EQ(lastLine(inviting->statusView), "Inviting user57...");
        ASSERT_TRUE(settle([&] { return callee.chatWith(caller) && callee.chatWith(caller)->joinButton->isEnabled(); }));
        UiUserScreen *invited = callee.chatWith(caller);
        EXPECT_EQ(invited->invitedGroup, group);
        EXPECT_EQ(lastLine(invited->chatView), "Join my multicast group : " + group);

        // The contact is referred into the group: the group server gets the REFER.
        QTest::mouseClick(caller.row(0)->conferenceIconButton, Qt::LeftButton);
        // The REFER and its two NOTIFYs come before the hang-up.
        QTest::qWait(1500);
        groupWindow->close();
        EXPECT_TRUE(caller.window->currentGroup.isEmpty());
        EXPECT_EQ(groupServer.wait(), 0) << groupServer.logPath();
    }
    {
        testbed::SippRunner groupServer(QUOR_CALLS_SIPP_DIR "/uas_speex16k.xml", {"-p", std::to_string(groupPort)}, 30);
        ASSERT_TRUE(testbed::waitForUdpListener(groupPort));
        UiUserScreen *invited = callee.chatWith(caller);
        invited->extend();
        testing::internal::CaptureStdout();
        QTest::mouseClick(invited->joinButton, Qt::LeftButton);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("team " + server.toStdString() + "\n"), std::string::npos) << out;
        EXPECT_FALSE(invited->joinButton->isEnabled());
        UiUserScreen *joined = callee.window->userScreens.value(rules::peerKey("team", server));
        ASSERT_TRUE(joined);
        EXPECT_EQ(callee.window->currentGroup, group);
        ASSERT_TRUE(settle([&] { return lastLine(joined->statusView) == "Call established ..."; }));
        QTest::mouseClick(joined->hangUpButton, Qt::LeftButton);
        EXPECT_EQ(groupServer.wait(), 0) << groupServer.logPath();
    }
}

} // namespace
