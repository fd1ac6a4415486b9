// The incoming-call dialog: its looks, its ring and the ways to decide.
#include "QtPrinting.h"
#include "Sound.h"
#include "windows/IncomingCall.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(IncomingCallDialog, ShowsCallerAndRings) {
    IncomingCall dialog("bob", "127.0.0.1:5070");
    EXPECT_EQ(dialog.windowTitle(), "Incoming call from bob");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.size(), QSize(250, 75));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dialog.acceptButton->text(), "&Accept");
    EXPECT_EQ(dialog.denyButton->text(), "&Deny");
    EXPECT_EQ(dialog.acceptButton->geometry(), QRect(10, 10, 100, 30));
    EXPECT_EQ(dialog.denyButton->geometry(), QRect(120, 10, 100, 30));
    EXPECT_EQ(dialog.callerLabel->geometry(), QRect(10, 45, 230, 20));
    EXPECT_EQ(shown(dialog.callerLabel->text()), "Call from bob");
    EXPECT_FALSE(dialog.acceptButton->icon().isNull());
    EXPECT_EQ(dialog.ring().resource(), "resources/ring.wav");
    EXPECT_EQ(dialog.ring().loops(), 999);
    EXPECT_TRUE(dialog.ring().playing());
    EXPECT_TRUE(dialog.undecided());
}

struct DecisionCase {
    const char *name;
    std::function<void(IncomingCall &)> act;
    int accepts, denies;
    bool stillShown;
};

TEST(IncomingCallDialog, EveryWayOutStopsTheRingAndDecidesOnce) {
    const DecisionCase cases[] = {
        {"accept", [](IncomingCall &d) { QTest::mouseClick(d.acceptButton, Qt::LeftButton); }, 1, 0, true},
        {"deny", [](IncomingCall &d) { QTest::mouseClick(d.denyButton, Qt::LeftButton); }, 0, 1, true},
        {"title-bar close", [](IncomingCall &d) { d.close(); }, 0, 1, false},
        {"escape", [](IncomingCall &d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0, 1, false},
        {"accept then close", [](IncomingCall &d) {
             QTest::mouseClick(d.acceptButton, Qt::LeftButton);
             d.close();
         }, 1, 0, false},
        {"deny twice", [](IncomingCall &d) {
             QTest::mouseClick(d.denyButton, Qt::LeftButton);
             QTest::mouseClick(d.denyButton, Qt::LeftButton);
         }, 0, 1, true},
        {"dismissed", [](IncomingCall &d) { d.dismiss(); }, 0, 0, false},
    };
    for (const DecisionCase &c : cases) {
        SCOPED_TRACE(c.name);
        IncomingCall dialog("bob", "127.0.0.1:5070");
        QSignalSpy accepts(&dialog, &IncomingCall::onClickAccept);
        QSignalSpy denies(&dialog, &IncomingCall::onClickDeny);
        c.act(dialog);
        EXPECT_EQ(accepts.count(), c.accepts);
        EXPECT_EQ(denies.count(), c.denies);
        for (const auto *spy : {&accepts, &denies})
            for (const QList<QVariant> &args : *spy)
                EXPECT_EQ(args, (QList<QVariant>{"bob", "127.0.0.1:5070"}));
        EXPECT_FALSE(dialog.ring().playing());
        EXPECT_FALSE(dialog.undecided());
        EXPECT_EQ(dialog.isVisible(), c.stillShown);
    }
}

// The window manager cuts a long title: the dialog names the caller itself,
// cut with an ellipsis to its own width, and a name is shown as text.
TEST(IncomingCallDialog, CallerNameReadableInTheDialog) {
    const QString longName = QString("verylongcallername").repeated(4);
    struct Case {
        QString user;
        bool elided;
    };
    for (const Case &c : {Case{"bob", false}, Case{"<b>eve</b>", false}, Case{longName, true}}) {
        IncomingCall dialog(c.user, "127.0.0.1:5070");
        const QString text = shown(dialog.callerLabel->text());
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(dialog.width(), 250);
        EXPECT_EQ(dialog.callerLabel->textFormat(), Qt::PlainText);
        EXPECT_LE(dialog.callerLabel->fontMetrics().horizontalAdvance(dialog.callerLabel->text()),
                  dialog.callerLabel->width());
        EXPECT_TRUE(dialog.rect().contains(dialog.callerLabel->geometry()));
        if (c.elided) {
            EXPECT_TRUE(text.startsWith("Call from verylongcallername"));
            EXPECT_TRUE(text.endsWith(QChar(0x2026)));
        } else {
            EXPECT_EQ(text, "Call from " + c.user);
        }
    }
}

// The dialog comes up with the keyboard while the user types elsewhere:
// no key typed by accident decides, Alt with a button's letter does.
TEST(IncomingCallDialog, OnlyAClickOrAltLetterDecides) {
    struct KeysCase {
        const char *name;
        std::function<void(QWidget *)> keys;
        int accepts, denies;
    };
    const auto typed = [](QWidget *w, const char *text) { QTest::keyClicks(w, text); };
    const KeysCase cases[] = {
        {"Return", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Return); }, 0, 0},
        {"Enter", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier); }, 0, 0},
        {"Space", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Space); }, 0, 0},
        {"letters", [&](QWidget *w) { typed(w, "ad hello da"); }, 0, 0},
        {"Tab then Space and Return",
         [](QWidget *w) {
             for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return, Qt::Key_Backtab, Qt::Key_Space})
                 QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, key);
         },
         0, 0},
        {"Alt+A", [](QWidget *w) { QTest::keyClick(w, Qt::Key_A, Qt::AltModifier); }, 1, 0},
        {"Alt+D", [](QWidget *w) { QTest::keyClick(w, Qt::Key_D, Qt::AltModifier); }, 0, 1},
    };
    for (const KeysCase &c : cases) {
        SCOPED_TRACE(c.name);
        IncomingCall dialog("bob", "127.0.0.1:5070");
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QSignalSpy accepts(&dialog, &IncomingCall::onClickAccept);
        QSignalSpy denies(&dialog, &IncomingCall::onClickDeny);
        // The keyboard is the dialog's, on no button, and nothing answers Return.
        EXPECT_EQ(QApplication::focusWidget(), &dialog);
        for (QPushButton *button : {dialog.acceptButton, dialog.denyButton}) {
            EXPECT_FALSE(button->isDefault());
            EXPECT_FALSE(button->autoDefault());
        }
        c.keys(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog);
        // A shortcut clicks a moment later, as it shows the button pressed.
        QTest::qWait(300);
        EXPECT_EQ(accepts.count(), c.accepts);
        EXPECT_EQ(denies.count(), c.denies);
        EXPECT_EQ(dialog.undecided(), c.accepts + c.denies == 0);
        EXPECT_EQ(dialog.ring().playing(), c.accepts + c.denies == 0);
    }
}

} // namespace
