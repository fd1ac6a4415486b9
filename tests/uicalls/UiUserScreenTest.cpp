// The chat-and-call window on its own: the call-state table, chat lines,
// invitations and the record and sound-file choices.
#include "ModalDialogs.h"
#include "QtPrinting.h"
#include "Sound.h"
#include "rules/ChatText.h"
#include "windows/UiUserScreen.h"

#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

enum class Op { Calling, Dail, Established, HangUp, RemoteHungUp, Busy, NotRegistered };

void run(UiUserScreen &window, Op op) {
    switch (op) {
    case Op::Calling: window.startCalling(); break;
    case Op::Dail: QTest::mouseClick(window.callButton, Qt::LeftButton); break;
    case Op::Established: window.callEstablished(); break;
    case Op::HangUp: window.hangUp(); break;
    case Op::RemoteHungUp: window.callEnded(SessionEnd::Peer); break;
    case Op::Busy: window.callEnded(SessionEnd::Busy); break;
    case Op::NotRegistered: window.callEnded(SessionEnd::NotRegistered); break;
    }
}

struct CallStateCase {
    const char *name;
    bool opensCalling;
    std::vector<Op> ops;
    // What the window shows afterwards.
    bool call, hangUp, media, inCall, ringing;
    const char *status;
    const char *sound;
    int loops;
    bool playing;
    int calls, hangups; // signal_call and signal_hangup emitted
};

TEST(UiUserScreenCalls, CallStateTable) {
    const CallStateCase cases[] = {
        {"idle", false, {}, true, false, true, false, false, "", "resources/hungup.wav", 999, false, 0, 0},
        {"opened calling", true, {}, true, true, false, false, true, "Calling bob ...", "resources/call.wav", 999, true,
         0, 0},
        // A call placed from the button can be hung up while it rings.
        {"redial from idle", false, {Op::Dail}, true, true, false, false, true, "Redialing bob", "resources/call.wav",
         999, true, 1, 0},
        {"redial twice", false, {Op::Dail, Op::Dail}, true, true, false, false, true, "Redialing bob",
         "resources/call.wav", 999, true, 2, 0},
        {"established", true, {Op::Established}, false, true, false, true, false, "Call established ...",
         "resources/call.wav", 999, false, 0, 0},
        {"redial answered", false, {Op::Dail, Op::Established}, false, true, false, true, false,
         "Call established ...", "resources/call.wav", 999, false, 1, 0},
        {"hung up here", true, {Op::Established, Op::HangUp}, true, false, true, false, false, "You hung up...",
         "resources/call.wav", 999, false, 0, 1},
        {"hung up there", true, {Op::Established, Op::RemoteHungUp}, true, false, true, false, false, "bob hungup ...",
         "resources/hungup.wav", 1, true, 0, 0},
        {"refused while ringing", true, {Op::RemoteHungUp}, true, false, true, false, false, "bob hungup ...",
         "resources/hungup.wav", 1, true, 0, 0},
        {"busy", true, {Op::Busy}, true, false, true, false, false, "bob is busy", "resources/hungup.wav", 1, true, 0,
         0},
        // Nothing went out: no ringing, no hang-up sound.
        {"redial not placed", false, {Op::Dail, Op::NotRegistered}, true, false, true, false, false,
         "Not registered: the call was not placed", "resources/call.wav", 999, false, 1, 0},
        {"called again during a call", true, {Op::Established, Op::Calling}, false, true, false, false, true,
         "Calling bob ...", "resources/call.wav", 999, true, 0, 0},
        {"call again after hang-up", true, {Op::Established, Op::HangUp, Op::Dail, Op::Established}, false, true,
         false, true, false, "Call established ...", "resources/call.wav", 999, false, 1, 1},
    };
    for (const CallStateCase &c : cases) {
        SCOPED_TRACE(c.name);
        UiUserScreen window("bob", "127.0.0.1:5070", c.opensCalling);
        QSignalSpy calls(&window, &UiUserScreen::signal_call);
        QSignalSpy hangups(&window, &UiUserScreen::signal_hangup);
        for (Op op : c.ops)
            run(window, op);
        EXPECT_EQ(window.callButton->isEnabled(), c.call);
        EXPECT_EQ(window.hangUpButton->isEnabled(), c.hangUp);
        EXPECT_EQ(window.recordButton->isEnabled(), c.media);
        EXPECT_EQ(window.soundFileButton->isEnabled(), c.media);
        EXPECT_EQ(window.inCall, c.inCall);
        EXPECT_EQ(window.callRinging(), c.ringing);
        EXPECT_EQ(lastLine(window.statusView), c.status);
        EXPECT_EQ(window.currentSound()->resource(), c.sound);
        EXPECT_EQ(window.currentSound()->loops(), c.loops);
        EXPECT_EQ(window.currentSound()->playing(), c.playing);
        EXPECT_EQ(calls.count(), c.calls);
        EXPECT_EQ(hangups.count(), c.hangups);
        for (const QList<QVariant> &args : calls)
            EXPECT_EQ(args, (QList<QVariant>{"bob", "127.0.0.1:5070"}));
    }
}

TEST(UiUserScreenCalls, StatusLinesIsolateWhatAPersonWrote) {
    const QString peer = "eve\u202E";
    const struct {
        const char *name;
        std::function<void(UiUserScreen &)> run;
        QString isolated; // what the last status line holds, isolated
    } cases[] = {
        {"calling", [](UiUserScreen &w) { w.startCalling(); }, peer},
        {"redial", [](UiUserScreen &w) { w.dail(); }, peer},
        {"hung up there", [](UiUserScreen &w) { w.callEnded(SessionEnd::Peer); }, peer},
        {"busy", [](UiUserScreen &w) { w.callEnded(SessionEnd::Busy); }, peer},
        {"invite", [](UiUserScreen &w) { w.sendInvitation("team@h"); }, peer},
        {"invitation", [](UiUserScreen &w) { w.appendMessage("<invite>g\u202E@h</invite>", false); }, "g\u202E@h"},
    };
    for (const auto &c : cases) {
        UiUserScreen window(peer, "h", false);
        c.run(window);
        EXPECT_TRUE(window.statusView->document()->lastBlock().text().contains(rules::isolated(c.isolated)))
            << c.name;
    }
}

TEST(UiUserScreenCalls, StatusLinesAreBoldAndShowNamesAsText) {
    UiUserScreen window("<b>eve</b>", "h", true);
    window.callEnded(SessionEnd::Declined);
    EXPECT_EQ(lastLine(window.statusView), "<b>eve</b> declined the call");
    EXPECT_EQ(window.windowTitle(), "<b>eve</b>");
    EXPECT_TRUE(window.statusView->toHtml().contains("font-weight:700"));
}

struct CloseCase {
    const char *name;
    std::vector<Op> ops;
    bool endsCall;
};

TEST(UiUserScreenCalls, ClosingReportsWhetherACallMustEnd) {
    const CloseCase cases[] = {
        {"idle", {}, false},
        {"ringing outgoing", {Op::Calling}, true},
        {"redial ringing", {Op::Dail}, true},
        {"established", {Op::Calling, Op::Established}, true},
        {"hung up", {Op::Calling, Op::Established, Op::HangUp}, false},
        {"refused", {Op::Calling, Op::RemoteHungUp}, false},
    };
    for (const CloseCase &c : cases) {
        SCOPED_TRACE(c.name);
        UiUserScreen window("bob", "h:0", false);
        for (Op op : c.ops)
            run(window, op);
        QSignalSpy closes(&window, &UiUserScreen::signal_close);
        window.show();
        window.close();
        ASSERT_EQ(closes.count(), 1);
        EXPECT_EQ(closes[0], (QList<QVariant>{"bob@h:0", c.endsCall}));
    }
}

TEST(UiUserScreenCalls, ExtendedWidthFollowsTheToggle) {
    UiUserScreen window("bob", "h", false);
    EXPECT_EQ(window.size(), QSize(408, 300));
    QTest::mouseClick(window.toggleButton, Qt::LeftButton);
    EXPECT_EQ(window.size(), QSize(600, 300));
    EXPECT_EQ(window.toggleButton->text(), "<");
    QTest::mouseClick(window.toggleButton, Qt::LeftButton);
    EXPECT_EQ(window.size(), QSize(408, 300));
    EXPECT_EQ(window.toggleButton->text(), ">");
    UiUserScreen calling("bob", "h", true);
    EXPECT_TRUE(calling.extended);
    EXPECT_EQ(calling.size(), QSize(600, 300));
    // Fixed at either width: nothing to maximize.
    EXPECT_FALSE(calling.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

TEST(UiUserScreenChat, PeerMarkupShowsAsText) {
    UiUserScreen window("bob", "h", false);
    QSignalSpy alerts(&window, &UiUserScreen::signal_alert);
    const QString hostile[] = {"<img src=\"resources/rec.png\">", "<a href=\"http://127.0.0.1/\">click</a>",
                               "fish &amp; chips", "<table><tr><td>x</td></tr></table>"};
    for (const QString &text : hostile) {
        window.appendMessage(text, false);
        EXPECT_EQ(lastLine(window.chatView), text) << text.toStdString();
    }
    window.appendMessage("<img src=\"resources/file.png\">", true);
    EXPECT_EQ(lastLine(window.chatView), "<img src=\"resources/file.png\">");
    const QString html = window.chatView->toHtml();
    EXPECT_FALSE(html.contains("<img")) << html.toStdString();
    EXPECT_FALSE(html.contains("<a href")) << html.toStdString();
    EXPECT_FALSE(html.contains("<table")) << html.toStdString();
    EXPECT_EQ(alerts.count(), 4); // the peer's lines only
    EXPECT_TRUE(shown(window.chatView->toPlainText()).contains("bob says :"));
    EXPECT_TRUE(window.chatView->toPlainText().contains("I say :"));
}

TEST(UiUserScreenChat, InvitationTagsHiddenGroupTakenAndJoined) {
    UiUserScreen window("bob", "h", false);
    QSignalSpy joins(&window, &UiUserScreen::signal_join);
    EXPECT_FALSE(window.joinButton->isEnabled());
    window.appendMessage("Join my multicast group : <invite>team@127.0.0.1:5070</invite>", false);
    EXPECT_EQ(lastLine(window.chatView), "Join my multicast group : team@127.0.0.1:5070");
    EXPECT_EQ(window.invitedGroup, "team@127.0.0.1:5070");
    EXPECT_EQ(lastLine(window.statusView), "Invite for team@127.0.0.1:5070");
    ASSERT_TRUE(window.joinButton->isEnabled());
    window.extend();
    QTest::mouseClick(window.joinButton, Qt::LeftButton);
    ASSERT_EQ(joins.count(), 1);
    EXPECT_EQ(joins[0], (QList<QVariant>{"team", "127.0.0.1:5070"}));
    EXPECT_FALSE(window.joinButton->isEnabled());

    // The user's own text with tags counts too; a group without "@" is not joined.
    window.appendMessage("<invite><b>nogroup</b></invite>", true);
    EXPECT_EQ(lastLine(window.statusView), "Invite for <b>nogroup</b>");
    EXPECT_TRUE(window.joinButton->isEnabled());
    window.join();
    EXPECT_EQ(joins.count(), 1);
    EXPECT_FALSE(window.joinButton->isEnabled());
}

TEST(UiUserScreenChat, SendingTheInputLine) {
    UiUserScreen window("bob", "h:0", false);
    QSignalSpy sends(&window, &UiUserScreen::signal_send);
    // The untouched line sends its hint text.
    QTest::mouseClick(window.sendButton, Qt::LeftButton);
    ASSERT_EQ(sends.count(), 1);
    EXPECT_EQ(sends[0], (QList<QVariant>{"bob", "h:0", "<type your message here>"}));
    EXPECT_EQ(lastLine(window.chatView), "<type your message here>");
    EXPECT_TRUE(window.messageEdit->text().isEmpty());
    // Empty: nothing.
    QTest::keyClick(window.messageEdit, Qt::Key_Return);
    EXPECT_EQ(sends.count(), 1);
    QTest::keyClicks(window.messageEdit, "hi <b>there</b>");
    QTest::keyClick(window.messageEdit, Qt::Key_Return);
    ASSERT_EQ(sends.count(), 2);
    EXPECT_EQ(sends[1][2], "hi <b>there</b>"); // sent as typed, shown as text
    EXPECT_EQ(lastLine(window.chatView), "hi <b>there</b>");
}

// A person clicks into the line before typing: the untouched hint is
// selected whole, wherever the click lands, so typing replaces it; once
// typed, a click only places the cursor.
TEST(UiUserScreenChat, ClickIntoTheUntouchedHintSelectsItWhole) {
    for (int x : {5, 60, 200}) {
        SCOPED_TRACE(x);
        UiUserScreen window("bob", "h:0", false);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QSignalSpy sends(&window, &UiUserScreen::signal_send);
        QTest::mouseClick(window.sendButton, Qt::LeftButton, {}, QPoint(5, 5)); // the focus goes elsewhere first
        sends.clear();
        window.messageEdit->setText(UiUserScreen::inputHint());
        QTest::mouseClick(window.messageEdit, Qt::LeftButton, {}, QPoint(x, 15));
        EXPECT_EQ(window.messageEdit->selectedText(), UiUserScreen::inputHint());
        QTest::keyClicks(window.messageEdit, "hello");
        QTest::mouseClick(window.messageEdit, Qt::LeftButton, {}, QPoint(2, 15));
        EXPECT_TRUE(window.messageEdit->selectedText().isEmpty());
        QTest::keyClicks(window.messageEdit, ">");
        QTest::keyClick(window.messageEdit, Qt::Key_Return);
        ASSERT_EQ(sends.count(), 1);
        EXPECT_EQ(sends[0][2], ">hello");
    }
}

// The status box holds about two lines: after each line the newest one is
// shown whole, however many came before and however long it is.
TEST(UiUserScreenCalls, StatusBoxShowsTheNewestLineWhole) {
    UiUserScreen window("bob", "h:0", true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::vector<std::function<void()>> steps = {
        [&] { window.callEstablished(); },
        [&] { window.appendMessage("<invite>team@127.0.0.1:5070</invite>", false); },
        [&] { window.hangUp(); },
        [&] { QTest::mouseClick(window.callButton, Qt::LeftButton); },
        [&] { window.callEnded(SessionEnd::Busy); },
        [&] { window.sendInvitation(""); },
        [&] { window.appendCallStatus(rules::statusLine(QString("a long line of status text ").repeated(6))); },
        [&] { window.callEnded(SessionEnd::Unreachable); },
    };
    QTextDocument *document = window.statusView->document();
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i]();
        QCoreApplication::processEvents();
        const QTextBlock newest = document->lastBlock();
        const QRectF block = document->documentLayout()->blockBoundingRect(newest);
        QTextLayout *layout = newest.layout();
        ASSERT_GT(layout->lineCount(), 0);
        // The first text line of the newest paragraph lies whole in the box.
        const QTextLine first = layout->lineAt(0);
        const int scroll = window.statusView->verticalScrollBar()->value();
        const double top = block.top() + first.y() - scroll, bottom = top + first.height();
        EXPECT_GE(top, 0);
        EXPECT_LE(bottom, window.statusView->viewport()->height());
        if (i >= 3) {
            EXPECT_GT(scroll, 0) << "the box never scrolled";
        }
    }
}

TEST(UiUserScreenChat, PeerMessageSelectsHalfTypedTextAndChimesWhenInactive) {
    UiUserScreen window("bob", "h", true);
    EXPECT_EQ(window.currentSound()->resource(), "resources/call.wav");
    window.messageEdit->setText("half typed");
    window.appendMessage("hello", false);
    EXPECT_EQ(window.messageEdit->selectedText(), "half typed");
    // Not the active window: the ringing is replaced by the message chime.
    EXPECT_EQ(window.currentSound()->resource(), "resources/im.wav");
    EXPECT_EQ(window.currentSound()->loops(), 1);
    EXPECT_TRUE(window.currentSound()->playing());
}

TEST(UiUserScreenChat, InvitationIsSentNotShownAndEmptyGroupSaysSo) {
    UiUserScreen window("bob", "h", false);
    QSignalSpy sends(&window, &UiUserScreen::signal_send);
    QSignalSpy invites(&window, &UiUserScreen::signal_invite);
    QTest::mouseClick(window.inviteButton, Qt::LeftButton);
    EXPECT_EQ(invites.count(), 1);
    // The main window answers with its current group, if any.
    window.sendInvitation("");
    EXPECT_EQ(sends.count(), 0);
    EXPECT_EQ(lastLine(window.statusView), "No group to invite to: create or join one first.");
    window.sendInvitation("team@127.0.0.1:5070");
    EXPECT_EQ(lastLine(window.statusView), "Inviting bob...");
    ASSERT_EQ(sends.count(), 1);
    EXPECT_EQ(sends[0][2], "Join my multicast group : <invite>team@127.0.0.1:5070</invite>");
    EXPECT_TRUE(window.chatView->toPlainText().isEmpty());
}

struct FileChoiceCase {
    const char *name;
    QString file;
    QPushButton *UiUserScreen::*button;
    bool UiUserScreen::*flag;
    const char *caption;
    const char *feature;
};

TEST(UiUserScreenFiles, ChooseThenSwitchOffThenCancel) {
    QTemporaryDir dir;
    const QString speech = dir.filePath("speech.wav");
    QFile touch(speech);
    ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
    touch.close();
    // Recording goes to a new file (an existing one would ask to overwrite);
    // the sound file must exist.
    const FileChoiceCase cases[] = {
        {"record", dir.filePath("received.wav"), &UiUserScreen::recordButton, &UiUserScreen::recording, "Save Audio File", "Recording"},
        {"input", speech, &UiUserScreen::soundFileButton, &UiUserScreen::inputFromFile, "Select Audio File", "Input"},
    };
    for (const FileChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        UiUserScreen window("bob", "h", false);
        QSignalSpy record(&window, &UiUserScreen::signal_record);
        QSignalSpy input(&window, &UiUserScreen::signal_input);
        QSignalSpy &spy = c.flag == &UiUserScreen::recording ? record : input;
        QPushButton *button = window.*c.button;

        QString caption;
        answerFileDialog(c.file, &caption);
        button->click();
        EXPECT_EQ(caption, c.caption);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0], (QList<QVariant>{c.file, true}));
        EXPECT_TRUE(window.*c.flag);
        EXPECT_EQ(lastLine(window.statusView), QString(c.feature) + " enabled.");

        button->click();
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy[1], (QList<QVariant>{"", false}));
        EXPECT_FALSE(window.*c.flag);
        EXPECT_EQ(lastLine(window.statusView), QString(c.feature) + " disabled.");

        answerFileDialog(QString(), nullptr);
        button->click();
        EXPECT_EQ(spy.count(), 2);
        EXPECT_FALSE(window.*c.flag);
        EXPECT_EQ(lastLine(window.statusView), QString(c.feature) + " disabled.");
        EXPECT_EQ(record.count() + input.count(), 2);
    }
}

} // namespace
