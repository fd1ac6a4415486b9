#pragma once

#include "QuorListener.h"

#include <QMainWindow>
#include <QMap>
#include <QString>

#include <memory>
#include <vector>

class AppController;
class IncomingCall;
class QCloseEvent;
class Sound;
class UiTool;
class UiUser;
class UiUserScreen;

// The main window: contact rows with presence, the tool bar and menus, and
// the chat-and-call windows and incoming-call dialogs of the peers. Every
// SIP report becomes a signal of the window, queued to the main thread.
// Frame, contacts and presence are in screen.cpp; calls, chats and groups
// in screenCalls.cpp.
class screen : public QMainWindow, public QuorListener {
    Q_OBJECT
public:
    screen(AppController *controller, QString user, QString password, QString server, QWidget *parent = nullptr,
           Qt::WindowFlags flags = {});
    ~screen() override;

    void onUserSubscription(std::string user, std::string server, bool online) override;
    void onUserRegistration(int code, std::string progress, std::string user, std::string password,
                            std::string host) override;
    void onUserInvite(int code, std::string progress) override;
    void onOfferRejected(std::string user, std::string host) override;
    void onIncomingCall(std::string user, std::string host) override;
    void onAnswer(std::string user, std::string host) override;
    void onSessionTerminated(std::string user, std::string host, SessionEnd end) override;
    void onCreateNewAudioSession() override;
    void onIncomingMessage(std::string user, std::string server, std::string message) override;
    void onMessageFailed(std::string user, std::string server, std::string message, int code,
                         std::string reason) override;

    void openUserScreen(QString user, QString host, bool calling);

signals:
    void signal_onUserSubcription(QString user, QString server, bool online);
    void signal_onIncomingMessage(QString user, QString server, QString message);
    void signal_onUserInvite(int code, QString progress);
    void signal_onIncomingCall(QString user, QString host);
    void signal_onAnswer(QString user, QString host);
    void signal_onSessionTerminated(QString user, QString host, SessionEnd end);
    void signal_onCreateNewAudioSession();
    void signal_onOfferRejected(QString user, QString host);
    void signal_onUserRegistration(int code);
    void signal_onMessageFailed(QString user, QString server, QString message, int code, QString reason);

public slots:
    void slot_onIncomingCall(QString user, QString host);
    void slot_onIncomingMessage(QString user, QString host, QString message);
    void slot_onAnswer(QString user, QString host);
    void slot_onUserSubcription(QString user, QString server, bool online);
    void slot_onSendMessage(QString user, QString server, QString message);
    void slot_onSessionTerminated(QString user, QString host, SessionEnd end);
    void slot_onOfferRejected(QString user, QString host);
    void slot_acceptCall(QString user, QString host);
    void slot_denyCall(QString user, QString host);
    void slot_call(int id);
    void slot_call(QString user, QString host);
    void slot_message(QString, QString);
    void slot_refer(QString, QString);
    void slot_logOut();
    void slot_exit();
    void slot_createMulticast(QString, QString);
    void slot_joinMulticast(QString, QString);
    void slot_alert(QWidget *id);
    void slot_closeUserScreen(QString id, bool incall);
    void slot_inviteForMulticast(QString name, QString server);
    void slot_chat(QString user, QString host);
    void slot_hangup(QString user, QString host);
    void slot_createServer();
    void slot_onCreateNewAudioSession();
    void slot_record(QString file, bool rec);
    void slot_fileinput(QString file, bool inp);
    void on_adduser(QString, QString);
    void on_deluser(QString, QString);
    void on_lineMediaIP_textChanged(QString);
    // The title says when the registration is lost, until it is accepted again.
    void slot_onUserRegistration(int code);
    // The peer's window, opened if need be, says the message was not delivered.
    void slot_onMessageFailed(QString user, QString host, QString message, int code, QString reason);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();
    void loadUserButtons();
    void reorderUser(int index, bool online);
    // Calls the peer; the peer's window, opened if need be, shows the call ringing.
    void placeCall(const QString &user, const QString &host);
    // One call at a time: before a call to the peer under `key` goes out,
    // every other call ends as its own Hang Up or Deny ends it, so its
    // window and dialog show it ended.
    void endCallsBesides(const QString &key);
    // Closes and destroys the dialog under `key`, if there is one.
    void dropIncomingCall(const QString &key);
    // The steps Log Off and Exit share: every contact is sent the presence
    // sign-off, then the registration ends.
    void signOff();

public:
    // Read by the tests as by the window itself.
    QWidget *centralArea = nullptr;
    UiTool *tool = nullptr;
    QString currentGroup;
    std::vector<UiUser *> userButtons;
    QMap<QString, IncomingCall *> incomingCalls; // by rules::peerKey
    QMap<QString, UiUserScreen *> userScreens;   // by rules::peerKey
    AppController *controller;
    QString ownUser;
    QString ownServer;
    QString ownPassword;
    QString lastUser;
    QString lastHost;
    std::unique_ptr<Sound> onlineSound; // the last "online" chime asked for

    // Said when the directory did not take an added or deleted contact.
    static constexpr const char *contactNotAdded = "The contact was not added: the directory could not store it.";
    static constexpr const char *contactNotDeleted =
        "The contact was not deleted: the directory could not delete it.";
};
