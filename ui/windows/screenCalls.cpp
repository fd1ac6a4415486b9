// The main window's calls, chats and multicast groups.
#include "screen.h"

#include "AppController.h"
#include "IncomingCall.h"
#include "UiUserScreen.h"
#include "rules/ChatText.h"
#include "rules/Invitation.h"
#include "rules/PeerKey.h"

#include <QApplication>

#include <iostream>
#include <utility>

namespace {
// Time in milliseconds passed to QApplication::alert, so a new dialog or chat window flashes for
// one second.
constexpr int alertMs = 1000;
}

// A new window is always built, even when one is open for the peer. The old one is swapped out
// under the same key and freed with deleteLater, because it may still be running one of its own
// handlers. The old window's connections go with it; only the new one reports to this window.
void screen::openUserScreen(QString user, QString host, bool calling) {
    auto *window = new UiUserScreen(user, host, calling);
    const QString key = rules::peerKey(user, host);
    if (UiUserScreen *previous = userScreens.value(key))
        previous->deleteLater();
    userScreens.insert(key, window);
    window->show();
    connect(window, &UiUserScreen::signal_close, this, &screen::slot_closeUserScreen);
    connect(window, &UiUserScreen::signal_send, this, &screen::slot_onSendMessage);
    connect(window, &UiUserScreen::signal_alert, this, &screen::slot_alert);
    connect(window, &UiUserScreen::signal_hangup, this, &screen::slot_hangup);
    connect(window, &UiUserScreen::signal_call, this, qOverload<QString, QString>(&screen::slot_call));
    connect(window, &UiUserScreen::signal_record, this, &screen::slot_record);
    connect(window, &UiUserScreen::signal_input, this, &screen::slot_fileinput);
    connect(window, &UiUserScreen::signal_invite, this, &screen::slot_inviteForMulticast);
    connect(window, &UiUserScreen::signal_join, this, &screen::slot_joinMulticast);
}

// The dialog under an older ring from the same peer is dropped before the new one is stored.
// Storing first would let dropIncomingCall take and dismiss the new dialog.
void screen::slot_onIncomingCall(QString user, QString host) {
    auto *dialog = new IncomingCall(user, host);
    connect(dialog, &IncomingCall::onClickDeny, this, &screen::slot_denyCall);
    connect(dialog, &IncomingCall::onClickAccept, this, &screen::slot_acceptCall);
    dialog->show();
    const QString key = rules::peerKey(user, host);
    dropIncomingCall(key);
    incomingCalls.insert(key, dialog);
    QApplication::alert(dialog, alertMs);
    lastUser = user;
    lastHost = host;
}

void screen::dropIncomingCall(const QString &key) {
    // take removes the entry before dismiss runs, so nothing that dismiss triggers can find this
    // dialog under the key again.
    if (IncomingCall *dialog = incomingCalls.take(key)) {
        dialog->dismiss();
        // It may be inside its own click or close handling.
        dialog->deleteLater();
    }
}

void screen::slot_acceptCall(QString user, QString host) {
    dropIncomingCall(rules::peerKey(user, host));
    controller->acceptIncomingCall(user.toStdString(), host.toStdString());
    if (!userScreens.contains(rules::peerKey(user, host)))
        openUserScreen(user, host, true);
    userScreens.value(rules::peerKey(user, host))->callEstablished();
    lastUser = user;
    lastHost = host;
}

void screen::slot_denyCall(QString user, QString host) {
    dropIncomingCall(rules::peerKey(user, host));
    controller->rejectIncomingCall(user.toStdString(), host.toStdString());
}

// The contact is looked up by id to get its key. Other calls end before the window opens, and
// opening replaces any window already held for that peer.
void screen::slot_call(int id) {
    const ContactRecord record = controller->contactList->getContact(id);
    const QString user = QString::fromStdString(record.user);
    const QString host = QString::fromStdString(record.host);
    endCallsBesides(rules::peerKey(user, host));
    openUserScreen(user, host, true);
    controller->callContact(id);
}

void screen::slot_call(QString user, QString host) { placeCall(user, host); }

// For example, the key's own window still ringing, with inCall false, is left alone, while one
// with inCall true is hung up. Every incoming dialog is denied, the key's own included.
void screen::endCallsBesides(const QString &key) {
    for (UiUserScreen *window : std::as_const(userScreens)) {
        // A window's own call still ringing is replaced by the new one;
        // an established one ends first.
        const bool replaced = rules::peerKey(window->peerUser, window->peerHost) == key && !window->inCall;
        if (window->callLive() && !replaced)
            window->hangUp();
    }
    // values() iterates a copy, since slot_denyCall removes each dialog from incomingCalls during
    // the loop.
    for (IncomingCall *dialog : incomingCalls.values())
        slot_denyCall(dialog->callerUser, dialog->callerHost);
}

// The window shows the call before the controller is asked to place it.
void screen::placeCall(const QString &user, const QString &host) {
    endCallsBesides(rules::peerKey(user, host));
    if (UiUserScreen *window = userScreens.value(rules::peerKey(user, host))) {
        // Its own "Call" button has shown the call already.
        if (!window->callRinging())
            window->startCalling();
        window->setExtended(true);
    } else {
        openUserScreen(user, host, true);
    }
    controller->call(user.toStdString(), user.toStdString(), host.toStdString());
}

void screen::slot_message(QString user, QString host) { slot_chat(user, host); }

// An open window is kept as it is, so its chat history stays.
void screen::slot_chat(QString user, QString host) {
    if (!userScreens.contains(rules::peerKey(user, host)))
        openUserScreen(user, host, false);
}

// A window already open just gets the line. A newly opened one also flashes, since nobody was
// looking at that peer.
void screen::slot_onIncomingMessage(QString user, QString host, QString message) {
    const QString key = rules::peerKey(user, host);
    if (UiUserScreen *window = userScreens.value(key)) {
        window->appendMessage(message, false);
        return;
    }
    openUserScreen(user, host, false);
    UiUserScreen *window = userScreens.value(key);
    window->appendMessage(message, false);
    QApplication::alert(window, alertMs);
}

void screen::slot_onAnswer(QString user, QString host) {
    UiUserScreen *window = userScreens.value(rules::peerKey(user, host));
    if (!window) {
        // Nobody could see or hang up this call: end it rather than leave
        // it up without media.
        controller->endCall(user.toStdString(), host.toStdString());
        return;
    }
    window->callEstablished();
    controller->userAgent.processAnswer(user.toStdString(), host.toStdString());
    lastUser = user;
    lastHost = host;
}

// The media session is renewed for every end, the user's own (Here) included, before the early
// return.
void screen::slot_onSessionTerminated(QString user, QString host, SessionEnd end) {
    controller->userAgent.renewMediaSession();
    const QString key = rules::peerKey(user, host);
    // A ringing call's dialog goes with its call, whoever ended it.
    dropIncomingCall(key);
    // The user's own hang-up, cancel or denial showed when it was clicked;
    // the window may hold a newer call by now.
    if (end == SessionEnd::Here)
        return;
    if (UiUserScreen *window = userScreens.value(key); window && window->callLive())
        window->callEnded(end);
}

void screen::slot_onOfferRejected(QString user, QString host) {
    UiUserScreen *window = userScreens.value(rules::peerKey(user, host));
    // The status names lastUser, the last peer called, answered or created, not the user and host
    // passed in. Nothing shows when that peer's window is closed or lastUser is empty.
    if (window && !lastUser.isEmpty())
        window->appendCallStatus(rules::statusLine(rules::isolated(lastUser) + " rejected the call..."));
}

void screen::slot_refer(QString user, QString host) {
    // With no current group, for example after its window closed and cleared it, nothing is
    // referred.
    const auto group = rules::splitGroup(currentGroup);
    if (!group)
        return;
    controller->refer(user.toStdString(), host.toStdString(), group->group.toStdString(),
                      group->server.toStdString());
}

// currentGroup is stored as "group@server", the form splitGroup and peerKey read back. Unlike
// joining, creating also makes the group the last user and host.
void screen::slot_createMulticast(QString group, QString server) {
    placeCall(group, server);
    currentGroup = group + "@" + server;
    lastUser = group;
    lastHost = server;
}

void screen::slot_joinMulticast(QString group, QString server) {
    std::cout << group.toStdString() << " " << server.toStdString() << std::endl;
    placeCall(group, server);
    currentGroup = group + "@" + server;
}

// The invitation goes only through an open window for that peer. Otherwise nothing is sent.
void screen::slot_inviteForMulticast(QString name, QString server) {
    if (UiUserScreen *window = userScreens.value(rules::peerKey(name, server)))
        window->sendInvitation(currentGroup);
}

// The key comes from the single id. When the closed window is the current group's, the group is
// cleared, so later refers do nothing.
void screen::slot_closeUserScreen(QString id, bool incall) {
    const QString key = rules::peerKey(id);
    if (UiUserScreen *window = userScreens.take(key)) {
        // This window's call, and no other.
        if (incall)
            controller->endCall(window->peerUser.toStdString(), window->peerHost.toStdString());
        window->deleteLater();
    }
    if (rules::peerKey(currentGroup) == key)
        currentGroup.clear();
}

void screen::slot_onMessageFailed(QString user, QString host, QString message, int code, QString reason) {
    // slot_chat opens the window if it is absent, so the value() on the next line is never null.
    slot_chat(user, host);
    userScreens.value(rules::peerKey(user, host))->messageFailed(message, code, reason);
}
