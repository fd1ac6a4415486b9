// The incoming-call dialog: its looks, its ring and the ways to decide.
#include "Sound.h"
#include "windows/IncomingCall.h"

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
    EXPECT_EQ(dialog.size(), QSize(250, 50));
    EXPECT_EQ(dialog.acceptButton->text(), "Accept");
    EXPECT_EQ(dialog.denyButton->text(), "Deny");
    EXPECT_EQ(dialog.acceptButton->geometry(), QRect(10, 10, 100, 30));
    EXPECT_EQ(dialog.denyButton->geometry(), QRect(120, 10, 100, 30));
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

} // namespace
