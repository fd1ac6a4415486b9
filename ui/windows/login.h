#pragma once

#include "QuorListener.h"

#include <QSplashScreen>
#include <QString>

class AppController;
class QComboBox;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class screen;

// The first window: the login form on the start picture. It hands logins
// to the controller, shows each registration report as a coloured line and
// opens the main window at the first success.
class login : public QSplashScreen, public QuorListener {
    Q_OBJECT
public:
    explicit login(AppController *controller, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~login() override;

    void onUserRegistration(int code, std::string progress, std::string user, std::string password,
                            std::string host) override;

    // Under a window manager a splash-type window only gets typed keys once
    // it is activated; the flags themselves stay as they are.
    void showActive();

signals:
    void signal_onUserRegistration(int code, QString progress, QString user, QString password, QString host);

public slots:
    void on_loginbutton_clicked();
    void on_closebutton_clicked();
    void slot_onUserRegistration(int code, QString progress, QString user, QString password, QString host);
    void slot_addHost();

protected:
    void mousePressEvent(QMouseEvent *event) override;

public:
    QPushButton *loginButton = nullptr;
    QPushButton *quitButton = nullptr;
    QPushButton *addServerButton = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QComboBox *serverBox = nullptr;
    AppController *controller;
    ::screen *mainWindow = nullptr; // QWidget::screen() hides the class name here

    // Shown at start when no server list can be read.
    static constexpr const char *directoryUnreachable = "The directory cannot be reached";
    // Shown when a login could not read the user's contacts: here, and in
    // more words on the main window.
    static constexpr const char *contactsUnreadable = "Contacts not loaded: the directory cannot be reached";
    static constexpr const char *contactsUnreadableInFull =
        "Your contacts could not be loaded: the directory cannot be reached. Until you log in again, no "
        "contact is shown and none can be added or deleted.";
    // Shown when an added server could not be stored.
    static constexpr const char *serverNotStored =
        "Server not stored: the directory cannot be reached";

    // Sub-window type with the hint to bypass the window manager.
    static constexpr Qt::WindowFlags formFlags = Qt::WindowFlags(0x412);
};
