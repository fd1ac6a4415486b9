// The main window's call and chat slots over an idle controller: which
// window or dialog a report reaches, and what opening and closing does.
#include "QtPrinting.h"
#include "AppController.h"
#include "Sound.h"
#include "windows/IncomingCall.h"
#include "windows/UiUserScreen.h"
#include "windows/screen.h"

#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

namespace {

struct PlaceCase {
    const char *name;
    void (*place)(screen &);
};

class ScreenSlots : public ::testing::Test {
protected:
    // Calls bob as `c` does; bob's window.
    UiUserScreen *callBob(const PlaceCase &c) {
        c.place(window);
        return window.userScreens.value("bob@h");
    }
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
        window.slot_onSessionTerminated("bob", c.reportedHost, SessionEnd::Peer);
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

// Without a registration ("Login not Required") nothing goes out: the
// window says so right below the line the user typed.
TEST_F(ScreenSlots, AMessageTypedWithoutARegistrationSaysItWasNotSent) {
    window.slot_message("bob", "h");
    ASSERT_EQ(window.userScreens.size(), 1);
    UiUserScreen *chat = window.userScreens.first();
    QTest::keyClicks(chat->messageEdit, "hello");
    QTest::keyClick(chat->messageEdit, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paragraphs(chat->chatView).size() == 2; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(paragraphs(chat->chatView),
              QStringList({"I say : | hello", "Not registered: the message was not sent | hello"}));
}

// A failure report reaches the peer's window, opened if need be, whatever
// form of the server it names.
TEST_F(ScreenSlots, AnUndeliveredMessageShowsInThePeersWindow) {
    window.slot_message("bob", "h");
    UiUserScreen *chat = window.userScreens.first();
    window.slot_onMessageFailed("bob", "h:0", "hi", 408, "Request Timeout");
    EXPECT_EQ(window.userScreens.size(), 1);
    EXPECT_EQ(paragraphs(chat->chatView), QStringList{"Not delivered: no answer | hi"});
    window.slot_onMessageFailed("carol", "h:5070", "later", 480, "Temporarily Unavailable");
    ASSERT_TRUE(window.userScreens.contains("carol@h:5070"));
    EXPECT_EQ(paragraphs(window.userScreens.value("carol@h:5070")->chatView),
              QStringList{"Not delivered: carol is not registered | later"});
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

TEST_F(ScreenSlots, SecondCallFromThePeerReplacesAndDestroysTheFirstDialog) {
    window.slot_onIncomingCall("bob", "h:0");
    QPointer<IncomingCall> first = window.incomingCalls.value("bob@h");
    window.slot_onIncomingCall("bob", "h:0");
    QPointer<IncomingCall> second = window.incomingCalls.value("bob@h");
    ASSERT_NE(first, second);
    EXPECT_FALSE(first->ring().playing());
    QTest::mouseClick(second->denyButton, Qt::LeftButton);
    EXPECT_TRUE(window.incomingCalls.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}

struct DecideCase {
    const char *name;
    void (*decide)(IncomingCall *);
    int windows;
};

// A decided or closed dialog is destroyed, not kept hidden in the map.
TEST_F(ScreenSlots, DecidedDialogsAreDestroyed) {
    const DecideCase cases[] = {
        {"accept", [](IncomingCall *d) { QTest::mouseClick(d->acceptButton, Qt::LeftButton); }, 1},
        {"deny", [](IncomingCall *d) { QTest::mouseClick(d->denyButton, Qt::LeftButton); }, 0},
        {"escape", [](IncomingCall *d) { QTest::keyClick(d, Qt::Key_Escape); }, 0},
        {"title-bar close", [](IncomingCall *d) { d->close(); }, 0},
    };
    for (const DecideCase &c : cases) {
        SCOPED_TRACE(c.name);
        window.slot_onIncomingCall("bob", "h:0");
        QPointer<IncomingCall> dialog = window.incomingCalls.value("bob@h");
        c.decide(dialog);
        EXPECT_TRUE(window.incomingCalls.isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull());
        EXPECT_EQ(window.userScreens.size(), c.windows);
        qDeleteAll(std::exchange(window.userScreens, {}));
    }
}

struct EndCase {
    const char *name;
    SessionEnd end;
};

// Any end of a ringing call closes and destroys its dialog, whoever ended
// it: the user's own end included (calling the caller back ends its call
// with 480), which would otherwise leave the dialog ringing for nothing.
TEST_F(ScreenSlots, AnyEndOfARingingCallClosesItsDialog) {
    const EndCase cases[] = {
        {"caller gave up", SessionEnd::Peer},
        {"ring time-out or a newer call", SessionEnd::Dropped},
        {"ended by the user", SessionEnd::Here},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        window.slot_onIncomingCall("bob", "h:0");
        QPointer<IncomingCall> dialog = window.incomingCalls.value("bob@h");
        QSignalSpy denies(dialog, &IncomingCall::onClickDeny);
        window.slot_onSessionTerminated("bob", "h", c.end);
        EXPECT_EQ(denies.count(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull());
        EXPECT_TRUE(window.incomingCalls.isEmpty());
        EXPECT_TRUE(window.userScreens.isEmpty());
    }
}

struct WindowEndCase {
    const char *name;
    bool hungUpFirst; // the user hung up, then called again
    SessionEnd end;
    const char *lastLine;
    bool ringing;
};

// A window shows the end of its call once, and a late report of an end the
// user made leaves the call the window shows now alone.
TEST_F(ScreenSlots, WindowShowsOnlyTheEndOfTheCallItShows) {
    const WindowEndCase cases[] = {
        {"peer refused", false, SessionEnd::Busy, "bob is busy", false},
        {"own hang-up, then its 200", true, SessionEnd::Here, "Calling bob ...", true},
        {"own hang-up, peer's BYE crossing it", true, SessionEnd::Peer, "bob hungup ...", false},
    };
    for (const WindowEndCase &c : cases) {
        SCOPED_TRACE(c.name);
        window.slot_call("bob", "h");
        UiUserScreen *chat = window.userScreens.value("bob@h");
        ASSERT_TRUE(chat);
        if (c.hungUpFirst) {
            QTest::mouseClick(chat->hangUpButton, Qt::LeftButton);
            window.slot_call("bob", "h");
        }
        window.slot_onSessionTerminated("bob", "h:0", c.end);
        EXPECT_EQ(lastLine(chat->statusView), c.lastLine);
        EXPECT_EQ(chat->callRinging(), c.ringing);
        EXPECT_EQ(chat->hangUpButton->isEnabled(), c.ringing);
        // A second report for a window with no call shows nothing.
        const QString shown = chat->statusView->toPlainText();
        if (!c.ringing) {
            window.slot_onSessionTerminated("bob", "h:0", SessionEnd::Peer);
            EXPECT_EQ(chat->statusView->toPlainText(), shown);
        }
        chat->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The ways a person calls bob: the row's icon or menu, and the window's "Call".
void callFromRow(screen &s) { s.slot_call("bob", "h"); }

void callFromButton(screen &s) {
    s.slot_message("bob", "h");
    s.userScreens.value("bob@h")->extend();
    QTest::mouseClick(s.userScreens.value("bob@h")->callButton, Qt::LeftButton);
}

// However a call is placed, the peer's window shows it ringing and can hang it up.
TEST_F(ScreenSlots, EveryWayOfCallingPutsTheWindowInTheCallingState) {
    const PlaceCase cases[] = {
        {"row, no window", callFromRow},
        {"row, window open", [](screen &s) {
             s.slot_message("bob", "h");
             s.slot_call("bob", "h");
         }},
        {"Call button", callFromButton},
    };
    for (const PlaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        UiUserScreen *chat = callBob(c);
        ASSERT_TRUE(chat);
        EXPECT_TRUE(chat->extended);
        EXPECT_TRUE(chat->callRinging());
        EXPECT_TRUE(chat->hangUpButton->isEnabled());
        EXPECT_EQ(chat->currentSound()->resource(), "resources/call.wav");
        EXPECT_TRUE(shown(chat->statusView->toPlainText()).contains(QRegularExpression("Calling bob|Redialing bob")));
        QSignalSpy closes(chat, &UiUserScreen::signal_close);
        chat->close();
        ASSERT_EQ(closes.count(), 1);
        EXPECT_EQ(closes[0][1], true); // closing it ends its call
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// However a call is placed, every other call ends first as its own Hang Up
// or Deny ends it: the established call's window says so, the ringing
// dialog goes, and only the new call's window rings.
TEST_F(ScreenSlots, PlacingACallEndsEveryOtherCallFirst) {
    const PlaceCase cases[] = {
        {"row", callFromRow},
        {"Call button", callFromButton},
        {"create group", [](screen &s) { s.slot_createMulticast("bob", "h"); }},
        {"join group", [](screen &s) { s.slot_joinMulticast("bob", "h"); }},
    };
    for (const PlaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        window.slot_call("carol", "h");
        UiUserScreen *established = window.userScreens.value("carol@h");
        established->callEstablished();
        window.slot_onIncomingCall("dave", "h:0");
        QPointer<IncomingCall> ringing = window.incomingCalls.value("dave@h");
        QSignalSpy hangUps(established, &UiUserScreen::signal_hangup);
        c.place(window);
        EXPECT_EQ(hangUps.count(), 1);
        EXPECT_EQ(lastLine(established->statusView), "You hung up...");
        EXPECT_FALSE(established->callLive());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(ringing.isNull());
        EXPECT_TRUE(window.incomingCalls.isEmpty());
        ASSERT_TRUE(window.userScreens.value("bob@h"));
        EXPECT_TRUE(window.userScreens.value("bob@h")->callRinging());
        qDeleteAll(std::exchange(window.userScreens, {}));
    }
}

// A call to the peer of an established call ends that call first; one
// still ringing is replaced without a hang-up line.
TEST_F(ScreenSlots, CallingThePeerAgainEndsItsEstablishedCall) {
    window.slot_call("bob", "h");
    UiUserScreen *chat = window.userScreens.value("bob@h");
    window.slot_call("bob", "h");
    EXPECT_FALSE(shown(chat->statusView->toPlainText()).contains("You hung up..."));
    chat->callEstablished();
    window.slot_call("bob", "h");
    const QStringList lines =
        shown(chat->statusView->toPlainText()).split(QRegularExpression("[\n\u2028]"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(lines.size() - 2), "You hung up...");
    EXPECT_EQ(lines.last(), "Calling bob ...");
    EXPECT_TRUE(chat->callRinging());
}

// Without a registration ("Login not Required") nothing goes out: the
// window does not ring on, and says why.
TEST_F(ScreenSlots, CallWithoutRegistrationSaysItWasNotPlaced) {
    const PlaceCase cases[] = {
        {"row", callFromRow},
        {"Call button", callFromButton},
    };
    for (const PlaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        UiUserScreen *chat = callBob(c);
        ASSERT_TRUE(chat);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !chat->callLive(); }, 5000));
        EXPECT_EQ(lastLine(chat->statusView), "Not registered: the call was not placed");
        EXPECT_FALSE(chat->currentSound()->playing());
        EXPECT_FALSE(chat->hangUpButton->isEnabled());
        EXPECT_TRUE(chat->callButton->isEnabled());
        chat->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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
