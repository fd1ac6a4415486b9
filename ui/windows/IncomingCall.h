#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class Sound;

// Announces an incoming call and rings until the user decides. Closing the
// dialog (title-bar button, Escape) is a "Deny": a call is never left
// unanswered behind a closed dialog.
class IncomingCall : public QDialog {
    Q_OBJECT
public:
    IncomingCall(QString user, QString host);
    ~IncomingCall() override;

    // The call is decided or gone (the caller gave up, the phone ended it):
    // stop ringing and close without a decision.
    void dismiss();
    bool undecided() const { return !decided; }
    const Sound &ring() const { return *ringSound; }

signals:
    void onClickDeny(QString user, QString host);
    void onClickAccept(QString user, QString host);

public slots:
    void slot_deny();
    void slot_accept();
    void reject() override;

public:
    QString callerUser;
    QString callerHost;
    QPushButton *acceptButton = nullptr;
    QPushButton *denyButton = nullptr;
    QLabel *callerLabel = nullptr; // "Call from <user>", elided to the dialog's width

private:
    bool decide();

    std::unique_ptr<Sound> ringSound;
    bool decided = false;
};
