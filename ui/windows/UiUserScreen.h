#pragma once

#include "SessionEnd.h"

#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class Sound;

namespace userscreen {
struct CallStep;
struct FileFeature;
} // namespace userscreen

// The window the user has with one peer: chat on the left and, when
// extended, the call panel on the right. It shows lines, plays its sounds
// and emits signals; the main window does the rest.
class UiUserScreen : public QWidget {
    Q_OBJECT
public:
    UiUserScreen(QString user, QString host, bool calling);
    ~UiUserScreen() override;

    void appendMessage(QString text, bool mine);
    // A message of the user's did not reach the peer (see onMessageFailed).
    void messageFailed(QString text, int code, QString reason);
    void sendInvitation(QString group);
    void appendCallStatus(QString line);
    void startCalling();
    void callEstablished();
    // The call ended other than by this window's Hang Up; the line says how.
    void callEnded(SessionEnd end);
    void setExtended(bool on);

    // An outgoing call of this window rings: started, not yet answered or ended.
    bool callRinging() const { return ringing; }
    // This window's call rings or is established.
    bool callLive() const { return ringing || inCall; }
    const Sound *currentSound() const { return sound.get(); }
    // The input line's first text, sent as it is when "Send" comes first.
    static QString inputHint();

public slots:
    void sendMessage();
    void extend();
    void dail();
    void hangUp();
    void invite();
    void record();
    void input();
    void join();

signals:
    void signal_call(QString user, QString server);
    void signal_alert(QWidget *wid);
    void signal_hangup(QString user, QString server);
    void signal_close(QString userid, bool incall);
    void signal_send(QString name, QString server, QString message);
    void signal_invite(QString name, QString server);
    void signal_record(QString filename, bool rec);
    void signal_input(QString filename, bool inp);
    void signal_join(QString group, QString server);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void createChatArea();
    void createCallPanel();
    void applyCallStep(const userscreen::CallStep &step, const QString &line);
    void toggleFileFeature(bool &on, const userscreen::FileFeature &feature);
    void replaceSound(const QString &resource, int loops);
    void showStatus(const QString &line);

public:
    // Read by the tests as by the window itself.
    bool extended;
    bool recording = false;
    bool inputFromFile = false;
    bool inCall = false;
    bool ringing = false;
    QString peerUser;
    QString peerHost;
    QString invitedGroup;
    QWidget *background = nullptr;
    QTextBrowser *chatView = nullptr;
    QTextBrowser *statusView = nullptr;
    QLineEdit *messageEdit = nullptr;
    QPushButton *toggleButton = nullptr;
    QPushButton *sendButton = nullptr;
    QPushButton *callButton = nullptr;
    QPushButton *hangUpButton = nullptr;
    QPushButton *inviteButton = nullptr;
    QPushButton *recordButton = nullptr;
    QPushButton *soundFileButton = nullptr;
    QPushButton *joinButton = nullptr;

private:
    std::unique_ptr<Sound> sound; // the one sound of the window, replaced by each new one
};
