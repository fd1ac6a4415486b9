// The main window's call and chat slots over an idle controller: which
// window or dialog a report reaches, and what opening and closing does.
#include "QtPrinting.h"
#include "AppController.h"
#include "Sound.h"
#include "windows/IncomingCall.h"
#include "windows/UiUserScreen.h"
#include "windows/screen.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

namespace {

class ScreenSlots : public ::testing::Test {
protected:
    ~ScreenSlots() override {
        controller.shutdown();
        qDeleteAll(std::exchange(window.userScreens, {}));
        qDeleteAll(std::exchange(window.incomingCalls, {}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    AppController controller;
    screen window{&controller, "alice", "pw", "127.0.0.1:5060"};
};

struct KeyCase {
    const char *openedHost;
    const char *reportedHost;
};

TEST_F(ScreenSlots, ReportsFindTheWindowWhetherOrNotThePortIsWritten) {
    const KeyCase cases[] = {{"h", "h:0"}, {"h:0", "h"}, {"h:5070", "h:5070"}};
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.openedHost);
        window.slot_message("bob", c.openedHost);
        ASSERT_EQ(window.userScreens.size(), 1);
        UiUserScreen *chat = window.userScreens.first();
        window.slot_onIncomingMessage("bob", c.reportedHost, "hi");
        EXPECT_EQ(window.userScreens.size(), 1);
        EXPECT_EQ(lastLine(chat->chatView), "hi");
        window.slot_onAnswer("bob", c.reportedHost);
        EXPECT_EQ(lastLine(chat->statusView), "Call established ...");
        EXPECT_EQ(window.lastHost, c.reportedHost);
        window.slot_onSessionTerminated("bob", c.reportedHost);
        EXPECT_EQ(lastLine(chat->statusView), "bob hungup ...");
        window.slot_closeUserScreen(QString("bob@") + c.reportedHost, false);
        EXPECT_TRUE(window.userScreens.isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ScreenSlots, MessageWithoutWindowOpensAChatWindow) {
    window.slot_onIncomingMessage("bob", "h:0", "<b>hi</b>");
    ASSERT_EQ(window.userScreens.size(), 1);
    UiUserScreen *chat = window.userScreens.first();
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(chat->extended);
    EXPECT_EQ(lastLine(chat->chatView), "<b>hi</b>");
    // The chat button leaves an open window alone.
    window.slot_message("bob", "h");
    EXPECT_EQ(window.userScreens.first(), chat);
}

TEST_F(ScreenSlots, AcceptingWithoutWindowOpensItEstablished) {
    window.slot_onIncomingCall("bob", "h:5070");
    IncomingCall *dialog = window.incomingCalls.value("bob@h:5070");
    ASSERT_TRUE(dialog && dialog->isVisible());
    QTest::mouseClick(dialog->acceptButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(window.userScreens.size(), 1);
    UiUserScreen *chat = window.userScreens.first();
    EXPECT_TRUE(chat->extended);
    EXPECT_TRUE(chat->inCall);
    EXPECT_TRUE(shown(chat->statusView->toPlainText()).contains("Calling bob ..."));
    EXPECT_EQ(lastLine(chat->statusView), "Call established ...");
    EXPECT_FALSE(chat->currentSound()->playing());
    EXPECT_EQ(window.lastUser, "bob");
}

TEST_F(ScreenSlots, SecondCallFromThePeerTakesOverTheKey) {
    window.slot_onIncomingCall("bob", "h:0");
    IncomingCall *first = window.incomingCalls.value("bob@h");
    window.slot_onIncomingCall("bob", "h:0");
    IncomingCall *second = window.incomingCalls.value("bob@h");
    ASSERT_NE(first, second);
    QTest::mouseClick(second->denyButton, Qt::LeftButton);
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(first->isVisible());
    QPointer<IncomingCall> gone(first);
    first->close(); // a Deny of its own; it was replaced, so it goes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(ScreenSlots, SessionEndClosesOnlyAnUndecidedDialog) {
    window.slot_onIncomingCall("bob", "h:0");
    IncomingCall *dialog = window.incomingCalls.value("bob@h");
    QSignalSpy denies(dialog, &IncomingCall::onClickDeny);
    window.slot_onSessionTerminated("bob", "h");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->ring().playing());
    EXPECT_EQ(denies.count(), 0);
    EXPECT_TRUE(window.userScreens.isEmpty());
    // An empty report reaches nothing.
    window.slot_onIncomingCall("carol", "h:0");
    window.slot_onSessionTerminated("", "");
    EXPECT_TRUE(window.incomingCalls.value("carol@h")->isVisible());
}

TEST_F(ScreenSlots, GroupWindowClosingClearsTheGroup) {
    window.slot_createMulticast("team", "127.0.0.1:5070");
    EXPECT_EQ(window.currentGroup, "team@127.0.0.1:5070");
    EXPECT_EQ(window.lastUser, "team");
    window.slot_message("bob", "h");
    UiUserScreen *chat = window.userScreens.value("bob@h");
    QSignalSpy sends(chat, &UiUserScreen::signal_send);
    window.slot_inviteForMulticast("bob", "h:0");
    ASSERT_EQ(sends.count(), 1);
    EXPECT_EQ(sends[0][2], "Join my multicast group : <invite>team@127.0.0.1:5070</invite>");
    window.userScreens.value("team@127.0.0.1:5070")->close();
    EXPECT_TRUE(window.currentGroup.isEmpty());
    window.slot_inviteForMulticast("bob", "h");
    EXPECT_EQ(sends.count(), 1);
}

TEST_F(ScreenSlots, JoinWritesGroupAndServerAndKeepsTheLastPartner) {
    testing::internal::CaptureStdout();
    window.slot_joinMulticast("team", "127.0.0.1:5070");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("team 127.0.0.1:5070\n"), std::string::npos) << out;
    EXPECT_EQ(window.currentGroup, "team@127.0.0.1:5070");
    EXPECT_TRUE(window.lastUser.isEmpty());
    ASSERT_TRUE(window.userScreens.value("team@127.0.0.1:5070"));
    EXPECT_TRUE(window.userScreens.value("team@127.0.0.1:5070")->callRinging());
}

TEST_F(ScreenSlots, RejectedOfferLineShowsTheNameAsText) {
    window.slot_onIncomingCall("<i>bob</i>", "h:0");
    window.slot_message("<i>bob</i>", "h");
    window.slot_onOfferRejected("<i>bob</i>", "h:0");
    EXPECT_EQ(lastLine(window.userScreens.first()->statusView), "<i>bob</i> rejected the call...");
}

} // namespace
