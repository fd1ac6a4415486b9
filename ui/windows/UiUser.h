#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QAction;
class QMenu;
class QMouseEvent;
class QPushButton;

// One contact's row in the main window: presence icon, name, and the call,
// chat and refer icons, with the same actions in a right-click menu. Every
// action emits the contact's name and server; the main window acts on it.
class UiUser : public QWidget {
    Q_OBJECT
public:
    UiUser(QWidget *parent, QString name, QString server);
    ~UiUser() override;

    void setOnline(bool online);

signals:
    void signal_onCall(QString, QString);
    void signal_onRefer(QString, QString);
    void signal_onMessage(QString, QString);
    void signal_onCreateMulticast(QString, QString);
    void signal_onJoinMulticast(QString, QString);

private slots:
    void slot_onCall();
    void slot_onRefer();
    void slot_onMessage();
    void slot_onCreateMulticast();
    void slot_onJoinMulticast();
    void mousePressEvent(QMouseEvent *event) override;

public:
    // Read by the main window and the tests.
    QPushButton *callIconButton = nullptr;
    QPushButton *nameButton = nullptr;
    QPushButton *chatIconButton = nullptr;
    QPushButton *conferenceIconButton = nullptr;
    QMenu *contextMenu = nullptr;
    QAction *messageAction = nullptr;
    QAction *callAction = nullptr;
    QAction *referAction = nullptr;
    QAction *blockAction = nullptr;
    QAction *createMulticastAction = nullptr;
    QAction *joinMulticastAction = nullptr;
    QIcon callStateIcon;
    QIcon chatStateIcon;
    QIcon presenceStateIcon;
    QIcon conferenceStateIcon;
    QPushButton *presenceIconButton = nullptr;
    QString contactName;
    QString contactServer;
    bool online = false;

    // The picture file of each icon button in either state.
    struct Pictures {
        const char *onlineFile;
        const char *offlineFile;
    };
    static const Pictures presencePictures, callPictures, chatPictures, conferencePictures;

private:
    QPushButton *iconButton(QIcon &icon, int x);
};
