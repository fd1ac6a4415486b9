// Two phones in this process, each a controller with its main window,
// through the test registrar: chat, calls with audio both ways, hang-ups,
// denial, a caller giving up, and a group call to a stand-in group server
// with an invitation and a refer.
#include "Desk.h"
#include "ModalDialogs.h"
#include "QtPrinting.h"
#include "SippRunner.h"
#include "Sound.h"
#include "TestSignal.h"

#include <QLineEdit>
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
protected:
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
        EXPECT_EQ(lastLine(mine->statusView), "Recording enabled."); // an open window is left as it is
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

struct DenyCase {
    const char *name;
    void (*decline)(IncomingCall *);
};

TEST_F(ScreenCalls, DenyingInAnyWayEndsTheCallAtTheCaller) {
    const DenyCase cases[] = {
        {"Deny", [](IncomingCall *d) { QTest::mouseClick(d->denyButton, Qt::LeftButton); }},
        {"Escape", [](IncomingCall *d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"title-bar close", [](IncomingCall *d) { d->close(); }},
    };
    for (const DenyCase &c : cases) {
        SCOPED_TRACE(c.name);
        caller.reports.clear();
        IncomingCall *dialog = ringCallee();
        ASSERT_TRUE(dialog);
        UiUserScreen *mine = caller.chatWith(callee);
        ASSERT_TRUE(mine);
        EXPECT_EQ(lastLine(mine->statusView), "Calling user57 ...");
        c.decline(dialog);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->ring().playing());
        ASSERT_TRUE(settle([&] { return lastLine(mine->statusView) == "user57 hungup ..."; }));
        EXPECT_FALSE(mine->callRinging());
        EXPECT_TRUE(caller.reports.waitFor("invite 0 Call Failed"));
        EXPECT_EQ(callee.chatWith(caller), nullptr);
        mine->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ScreenCalls, CallerGivingUpClosesTheRingingDialog) {
    IncomingCall *dialog = ringCallee();
    ASSERT_TRUE(dialog);
    UiUserScreen *mine = caller.chatWith(callee);
    ASSERT_TRUE(mine && mine->callRinging());
    // Closing the window of a ringing call cancels the call.
    mine->close();
    ASSERT_TRUE(settle([&] { return !dialog->isVisible(); }));
    EXPECT_FALSE(dialog->ring().playing());
    EXPECT_TRUE(callee.reports.waitFor("terminated user56 "));
    EXPECT_TRUE(caller.window->userScreens.isEmpty());
    EXPECT_EQ(callee.chatWith(caller), nullptr);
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
