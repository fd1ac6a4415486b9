#pragma once
// One user's whole phone in the test process: the controller logged in at
// the test registrar, the main window over it, and a recording listener
// beside it to wait for what the SIP side reported.

#include "AppController.h"
#include "IncomingCall.h"
#include "RecordingListener.h"
#include "Testbed.h"
#include "UiUser.h"
#include "UiUserScreen.h"
#include "rules/PeerKey.h"
#include "screen.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <utility>

inline QString registrarServer() {
    return QString("%1:%2").arg(testbed::registrarHost()).arg(testbed::registrarPort());
}

// Runs the event loop until `done` holds; false when it did not in time.
template <typename Condition> bool settle(Condition done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

struct Desk {
    // Logs in as `user` with `contacts` in the list (all at the registrar).
    Desk(const QString &user, const QString &password, const QStringList &contacts = {},
         const QString &server = registrarServer())
        : user(user), server(server) {
        controller.listenerList.addListener(&reports);
        controller.login(user.toStdString(), password.toStdString(), server.toStdString());
        registered = reports.waitFor("registration 1 ");
        for (const QString &contact : contacts)
            controller.addContact(contact.toStdString(), server.toStdString());
        window = std::make_unique<screen>(&controller, user, password, server);
        window->show();
    }
    ~Desk() {
        controller.shutdown();
        // Out of the maps first: reports still queued may run while a
        // window is destroyed, and must find none of them.
        const auto chats = std::exchange(window->userScreens, {});
        const auto dialogs = std::exchange(window->incomingCalls, {});
        qDeleteAll(chats);
        qDeleteAll(dialogs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
    }

    UiUserScreen *chatWith(const Desk &peer) const {
        return window->userScreens.value(rules::peerKey(peer.user, server));
    }
    IncomingCall *dialogFrom(const Desk &peer) const {
        return window->incomingCalls.value(rules::peerKey(peer.user, server));
    }
    UiUser *row(int index) const { return window->userButtons.at(index); }

    QString user;
    QString server;
    AppController controller;
    RecordingListener reports;
    std::unique_ptr<screen> window;
    bool registered = false;
};
