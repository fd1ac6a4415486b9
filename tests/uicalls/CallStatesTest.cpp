// The user's actions against each state of the phone's one call, at the SIP
// level: one phone with its windows, sipp peers at the far end. Each peer's
// scenario expects exactly the end its row names (BYE, CANCEL, 480, 486 or
// a 200), so its exit status says whether it got it; the RTP each peer
// receives is counted on the wire.
#include "Desk.h"
#include "QtPrinting.h"
#include "RtpCapture.h"
#include "SippRunner.h"
#include "SippTemplate.h"
#include "Sound.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using Clock = interop::RtpCapture::Clock;
using namespace std::chrono_literals;

int evenFreePort() {
    const int port = testbed::freeUdpPort();
    return port - port % 2;
}

// A sipp peer on a SIP port of its own, announcing a media port whose RTP is counted.
struct SippPeer {
    // A peer the phone calls.
    SippPeer(const QString &user, const std::string &scenario, std::map<std::string, std::string> fields,
             const std::string &dir)
        : user(user), media(evenFreePort()), sipPort(testbed::freeUdpPort()), rtp(dir, {media, media + 1}) {
        fields["PORT"] = std::to_string(media);
        sipp = std::make_unique<testbed::SippRunner>(fillScenario(scenario, fields),
                                                     std::vector<std::string>{"-p", std::to_string(sipPort)}, 40);
        listening = testbed::waitForUdpListener(sipPort);
    }
    // A peer that calls the phone of `desk`.
    SippPeer(const QString &user, const std::string &scenario, std::map<std::string, std::string> fields,
             const std::string &dir, Desk &desk)
        : user(user), media(evenFreePort()), sipPort(testbed::freeUdpPort()), rtp(dir, {media, media + 1}) {
        fields["PORT"] = std::to_string(media);
        fields["USER"] = user.toStdString();
        sipp = std::make_unique<testbed::SippRunner>(
            fillScenario(scenario, fields),
            std::vector<std::string>{"-s", desk.user.toStdString(), "-p", std::to_string(sipPort)}, 40,
            desk.controller.userAgent.sipPort());
        listening = true;
    }

    QString host() const { return QString("127.0.0.1:%1").arg(sipPort); }
    QString key() const { return rules::peerKey(user, host()); }
    int rtpTo(Clock::time_point from, Clock::time_point to) const { return rtp.between(from, to).toPeer; }

    QString user;
    int media;
    int sipPort;
    interop::RtpCapture rtp;
    std::unique_ptr<testbed::SippRunner> sipp;
    bool listening = false;
};

enum class State { Idle, RingingIn, CallingOut, Established, EndedByPeer, CancelledByPeer };
enum class Action { RowIcon, CallButton, CreateGroup, JoinGroup, Accept, Deny, HangUp, CloseWindow, CloseDialog };

bool placesACall(Action action) {
    return action == Action::RowIcon || action == Action::CallButton || action == Action::CreateGroup ||
           action == Action::JoinGroup;
}

struct Row {
    const char *name;
    State state;
    Action action;
    // The old call's peer: what its scenario expects, and its fields.
    const char *oldScenario;
    std::map<std::string, std::string> oldFields;
    const char *oldLine; // the old peer's window's last line; nullptr: it has none
    bool oldHasMedia;    // RTP still flows to the old peer
};

class CallStates : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(me.registered); }

    UiUserScreen *windowOf(const SippPeer &peer) const { return me.window->userScreens.value(peer.key()); }
    IncomingCall *dialogOf(const SippPeer &peer) const { return me.window->incomingCalls.value(peer.key()); }

    // Every dialog is gone: none in the map, none still alive.
    void expectNoDialogLeft() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(me.window->incomingCalls.isEmpty());
        int alive = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            alive += qobject_cast<IncomingCall *>(widget) != nullptr;
        EXPECT_EQ(alive, 0);
    }

    // Hangs up whatever is up, closes every window, and waits for the peers.
    void endRow(std::initializer_list<SippPeer *> peers) {
        for (UiUserScreen *window : me.window->userScreens.values())
            if (window->callLive())
                window->hangUpButton->click();
        QTest::qWait(500);
        for (UiUserScreen *window : me.window->userScreens.values())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (SippPeer *peer : peers) {
            if (peer) {
                EXPECT_EQ(peer->sipp->wait(), 0) << peer->user.toStdString() << ": " << peer->sipp->logPath();
            }
        }
        QTest::qWait(300);
        me.reports.clear();
    }

    // The phone calls `peer` and waits until its media runs.
    bool establishWith(SippPeer &peer) {
        me.window->slot_call(peer.user, peer.host());
        const bool up =
            settle([&] { return windowOf(peer) && windowOf(peer)->inCall && me.reports.count("audio") > 0; });
        // The main window asks for the media start.
        QTest::qWait(300);
        return up;
    }

    Desk me{"user59", "secret"};
    QTemporaryDir dir;
};

void act(Action action, Desk &me, SippPeer *old, SippPeer *fresh) {
    screen &window = *me.window;
    switch (action) {
    case Action::RowIcon: window.slot_call(fresh->user, fresh->host()); break;
    case Action::CallButton: {
        window.slot_message(fresh->user, fresh->host());
        UiUserScreen *chat = window.userScreens.value(fresh->key());
        chat->extend();
        chat->callButton->click();
        break;
    }
    case Action::CreateGroup: window.slot_createMulticast(fresh->user, fresh->host()); break;
    case Action::JoinGroup: window.slot_joinMulticast(fresh->user, fresh->host()); break;
    case Action::Accept: window.incomingCalls.value(old->key())->acceptButton->click(); break;
    case Action::Deny: window.incomingCalls.value(old->key())->denyButton->click(); break;
    case Action::CloseDialog: window.incomingCalls.value(old->key())->close(); break;
    case Action::HangUp: window.userScreens.value(old->key())->hangUpButton->click(); break;
    case Action::CloseWindow: window.userScreens.value(old->key())->close(); break;
    }
}

TEST_F(CallStates, EveryActionInEveryStateEndsTheRightCallAndLeavesOneCallWithMedia) {
    const std::map<std::string, std::string> none;
    const std::map<std::string, std::string> refused{{"STATUS", "480"}};
    const std::map<std::string, std::string> byeLater{{"PAUSE", "2500"}};
    const std::map<std::string, std::string> cancelLater{{"PAUSE", "2500"}};
    using A = Action;
    using S = State;
    const Row rows[] = {
        {"idle, row icon", S::Idle, A::RowIcon, nullptr, none, nullptr, false},
        {"idle, Call button", S::Idle, A::CallButton, nullptr, none, nullptr, false},
        {"ringing in, row icon", S::RingingIn, A::RowIcon, "uac_call_refused.xml.in", refused, nullptr, false},
        {"ringing in, create group", S::RingingIn, A::CreateGroup, "uac_call_refused.xml.in", refused, nullptr,
         false},
        {"ringing in, Accept", S::RingingIn, A::Accept, "uac_call_answered.xml.in", none, "Call established ...",
         true},
        {"ringing in, Deny", S::RingingIn, A::Deny, "uac_call_refused.xml.in", refused, nullptr, false},
        {"ringing in, close the dialog", S::RingingIn, A::CloseDialog, "uac_call_refused.xml.in", refused, nullptr,
         false},
        {"calling out, row icon", S::CallingOut, A::RowIcon, "uas_ring_cancel.xml.in", none, "You hung up...", false},
        {"calling out, join group", S::CallingOut, A::JoinGroup, "uas_ring_cancel.xml.in", none, "You hung up...",
         false},
        {"calling out, Hang Up", S::CallingOut, A::HangUp, "uas_ring_cancel.xml.in", none, "You hung up...", false},
        {"calling out, close the window", S::CallingOut, A::CloseWindow, "uas_ring_cancel.xml.in", none, nullptr,
         false},
        {"established, row icon", S::Established, A::RowIcon, "uas_answer.xml.in", none, "You hung up...", false},
        {"established, Call button", S::Established, A::CallButton, "uas_answer.xml.in", none, "You hung up...",
         false},
        {"established, create group", S::Established, A::CreateGroup, "uas_answer.xml.in", none, "You hung up...",
         false},
        {"established, join group", S::Established, A::JoinGroup, "uas_answer.xml.in", none, "You hung up...",
         false},
        {"established, Hang Up", S::Established, A::HangUp, "uas_answer.xml.in", none, "You hung up...", false},
        {"established, close the window", S::Established, A::CloseWindow, "uas_answer.xml.in", none, nullptr, false},
        {"just hung up by the peer, row icon", S::EndedByPeer, A::RowIcon, "uas_answer_bye.xml.in", byeLater,
         "You hung up...", false},
        {"just hung up by the peer, Hang Up", S::EndedByPeer, A::HangUp, "uas_answer_bye.xml.in", byeLater,
         "You hung up...", false},
        {"just given up by the caller, Accept", S::CancelledByPeer, A::Accept, "uac_call_cancelled.xml.in",
         cancelLater, "old hungup ...", false},
        {"just given up by the caller, row icon", S::CancelledByPeer, A::RowIcon, "uac_call_cancelled.xml.in",
         cancelLater, nullptr, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string capture = dir.path().toStdString();
        const bool incoming = row.state == S::RingingIn || row.state == S::CancelledByPeer;
        std::unique_ptr<SippPeer> old;
        if (incoming)
            old = std::make_unique<SippPeer>("old", row.oldScenario, row.oldFields, capture, me);
        else if (row.oldScenario)
            old = std::make_unique<SippPeer>("old", row.oldScenario, row.oldFields, capture);
        std::unique_ptr<SippPeer> fresh;
        if (placesACall(row.action))
            fresh = std::make_unique<SippPeer>("new", "uas_answer.xml.in", none, capture);
        ASSERT_TRUE(!old || (old->rtp.started() && old->listening));
        ASSERT_TRUE(!fresh || (fresh->rtp.started() && fresh->listening));

        switch (row.state) {
        case S::Idle: break;
        case S::RingingIn:
        case S::CancelledByPeer:
            ASSERT_TRUE(settle([&] { return dialogOf(*old) && dialogOf(*old)->isVisible(); }));
            break;
        case S::CallingOut:
            me.window->slot_call(old->user, old->host());
            QTest::qWait(500);
            ASSERT_TRUE(windowOf(*old)->callRinging());
            break;
        case S::Established:
        case S::EndedByPeer: ASSERT_TRUE(establishWith(*old)); break;
        }
        if (row.state == S::EndedByPeer || row.state == S::CancelledByPeer) {
            // The SIP side has the peer's end; the windows have not heard of it yet.
            ASSERT_TRUE(me.reports.waitFor("terminated old ", 10s));
        }
        const auto acted = Clock::now();
        act(row.action, me, old.get(), fresh.get());
        if (fresh) {
            ASSERT_TRUE(settle([&] { return windowOf(*fresh) && windowOf(*fresh)->inCall; }));
        }
        QTest::qWait(3500);
        const auto measured = Clock::now();

        // Only the call that is up has media, and only one call is up.
        if (old) {
            const int packets = old->rtpTo(acted + 1500ms, measured);
            if (row.oldHasMedia) {
                EXPECT_GT(packets, 20);
            } else {
                EXPECT_EQ(packets, 0);
            }
        }
        if (fresh) {
            EXPECT_GT(fresh->rtpTo(measured - 2000ms, measured), 20);
            EXPECT_EQ(lastLine(windowOf(*fresh)->statusView), "Call established ...");
        }
        if (old) {
            UiUserScreen *window = windowOf(*old);
            if (!row.oldLine) {
                EXPECT_EQ(window, nullptr);
            } else {
                ASSERT_TRUE(window);
                EXPECT_EQ(lastLine(window->statusView), row.oldLine);
                EXPECT_EQ(window->callLive(), row.oldHasMedia);
            }
        }
        expectNoDialogLeft();
        endRow({old.get(), fresh.get()});
    }
}

// A click on Accept that races a newer INVITE: the newer caller has already
// replaced the ringing call (486 to the first) when the Accept is posted.
// Nothing is accepted: the newer call rings on until the user decides.
TEST_F(CallStates, AcceptRacingANewerCallerAcceptsNobody) {
    const std::string capture = dir.path().toStdString();
    SippPeer first("first", "uac_call_refused.xml.in", {{"STATUS", "486"}}, capture, me);
    ASSERT_TRUE(first.rtp.started());
    ASSERT_TRUE(settle([&] { return dialogOf(first) && dialogOf(first)->isVisible(); }));
    SippPeer second("second", "uac_call_refused.xml.in", {{"STATUS", "480"}}, capture, me);
    ASSERT_TRUE(second.rtp.started());
    // The SIP side has the newer call; the window has not heard of it yet.
    ASSERT_TRUE(me.reports.waitFor("incomingCall second ", 10s));
    const auto clicked = Clock::now();
    dialogOf(first)->acceptButton->click();
    ASSERT_TRUE(settle([&] { return dialogOf(second) && dialogOf(second)->isVisible(); }));
    QTest::qWait(1500);
    EXPECT_EQ(me.reports.count("audio"), 0u);
    EXPECT_TRUE(dialogOf(second)->undecided());
    EXPECT_TRUE(dialogOf(second)->ring().playing());
    EXPECT_EQ(me.window->incomingCalls.size(), 1);
    // The first caller's window, opened by the click, shows no call.
    ASSERT_TRUE(windowOf(first));
    EXPECT_FALSE(windowOf(first)->callLive());
    dialogOf(second)->denyButton->click();
    EXPECT_EQ(first.sipp->wait(), 0) << first.sipp->logPath();
    EXPECT_EQ(second.sipp->wait(), 0) << second.sipp->logPath();
    EXPECT_EQ(first.rtpTo(clicked, Clock::now()) + second.rtpTo(clicked, Clock::now()), 0);
    expectNoDialogLeft();
    endRow({});
}

// The peer answers and hangs up at once; the main window takes the answer
// only after the SIP side has the BYE. No media starts for the dead call.
TEST_F(CallStates, AnswerFollowedAtOnceByByeStartsNoMedia) {
    SippPeer peer("old", "uas_answer_bye.xml.in", {{"PAUSE", "0"}}, dir.path().toStdString());
    ASSERT_TRUE(peer.rtp.started() && peer.listening);
    me.window->slot_call(peer.user, peer.host());
    ASSERT_TRUE(me.reports.waitFor("terminated old ", 10s));
    const auto ended = Clock::now();
    ASSERT_TRUE(settle([&] { return !windowOf(peer)->callLive(); }));
    EXPECT_EQ(lastLine(windowOf(peer)->statusView), "old hungup ...");
    QTest::qWait(2000);
    EXPECT_EQ(me.reports.count("audio"), 0u);
    EXPECT_EQ(peer.rtpTo(ended - 100ms, Clock::now()), 0);
    endRow({&peer});
}

} // namespace
