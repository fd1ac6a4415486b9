#include "login.h"

#include "AppController.h"
#include "ResourcePath.h"
#include "ServerList.h"
#include "TextDialog.h"
#include "rules/PeerText.h"
#include "screen.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include <cstdlib>

namespace {

const TextDialog addServerDialog{"Add server", "Server :", "<server>", nullptr, nullptr, "&Add Server", 70};

constexpr int messageAlignment = Qt::AlignRight | Qt::AlignBottom;

QLabel *label(QWidget *parent, const char *text, int x, int y, int width, int height) {
    auto *result = new QLabel(text, parent);
    result->setGeometry(x, y, width, height);
    return result;
}

// Any user of the directory may have added a server: the box shows it as
// a name is shown, and logs in to it as stored.
void addServer(QComboBox *box, const QString &server) { box->addItem(rules::shownName(server), server); }

} // namespace

login::login(AppController *appController, QWidget * /*parent*/, Qt::WindowFlags /*flags*/)
    : QSplashScreen(QPixmap(resourcePath("Resources/quorconf.png")), formFlags), controller(appController) {
    controller->listenerList.addListener(this);
    // A splash-type window does not keep the program running by itself, so
    // closing the "Add server" dialog would end the run as the last window.
    setAttribute(Qt::WA_QuitOnClose, true);

    label(this, "Please login.\nLeave blank when authorization is not required.", 300, 10, 300, 30);
    label(this, "Username :", 300, 50, 100, 20);
    label(this, "Password :", 300, 70, 100, 20);
    label(this, "Server :", 300, 90, 100, 20);
    userEdit = new QLineEdit(this);
    userEdit->setGeometry(400, 50, 100, 20);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setGeometry(400, 70, 100, 20);
    serverBox = new QComboBox(this);
    serverBox->setGeometry(400, 90, 200, 20);
    const std::optional<std::vector<std::string>> servers = ServerList::servers();
    for (const std::string &host : servers.value_or(std::vector<std::string>{}))
        addServer(serverBox, QString::fromStdString(host));
    addServerButton = new QPushButton("&Add new server", this);
    addServerButton->setGeometry(400, 120, 200, 20);
    loginButton = new QPushButton("&Login", this);
    loginButton->setGeometry(600, 90, 70, 20);
    quitButton = new QPushButton("&Quit", this);
    quitButton->setGeometry(600, 120, 70, 20);

    setFocus(Qt::OtherFocusReason);
    userEdit->setFocus(Qt::OtherFocusReason);
    // Said on the picture, not only on stderr: the box stays empty.
    if (!servers)
        showMessage(directoryUnreachable, messageAlignment, Qt::red);

    connect(addServerButton, &QPushButton::clicked, this, &login::slot_addHost);
    connect(userEdit, &QLineEdit::returnPressed, this, &login::on_loginbutton_clicked);
    connect(passwordEdit, &QLineEdit::returnPressed, this, &login::on_loginbutton_clicked);
    connect(loginButton, &QPushButton::clicked, this, &login::on_loginbutton_clicked);
    connect(quitButton, &QPushButton::clicked, this, &login::on_closebutton_clicked);
    connect(this, &login::signal_onUserRegistration, this, &login::slot_onUserRegistration);
}

login::~login() = default;

void login::showActive() {
    show();
    activateWindow();
    raise();
}

// A click on the picture must not hide the window, as the splash screen's
// own handler would.
void login::mousePressEvent(QMouseEvent *) {}

void login::onUserRegistration(int code, std::string progress, std::string user, std::string password,
                               std::string host) {
    emit signal_onUserRegistration(code, QString::fromStdString(progress), QString::fromStdString(user),
                                   QString::fromStdString(password), QString::fromStdString(host));
}

void login::on_loginbutton_clicked() {
    const QString user = userEdit->text();
    const QString password = passwordEdit->text();
    const QString server = serverBox->currentData().toString();
    if (!user.isEmpty() && !password.isEmpty()) {
        controller->login(user.toStdString(), password.toStdString(), server.toStdString());
        // Until the registrar answers.
        if (!controller->contactList->loaded())
            showMessage(contactsUnreadable, messageAlignment, Qt::red);
    } else {
        emit signal_onUserRegistration(1, "Login not Required", user, password, server);
    }
}

void login::slot_onUserRegistration(int code, QString progress, QString user, QString password, QString host) {
    showMessage("Trying to log in...", messageAlignment, Qt::red);
    if (code != 1) {
        // The registrar's answer does not hide that the contacts are missing.
        showMessage(controller->contactList->loaded() ? progress : progress + "\n" + contactsUnreadable,
                    messageAlignment, Qt::red);
        return;
    }
    showMessage(progress, messageAlignment, Qt::green);
    if (mainWindow)
        return;
    mainWindow = new ::screen(controller, user, password, host);
    mainWindow->show();
    // An empty list must not look like a user without contacts.
    if (!controller->contactList->loaded()) {
        auto *box = new QMessageBox(QMessageBox::Warning, "Contacts", contactsUnreadableInFull, QMessageBox::Ok, mainWindow);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    close();
    controller->loggedIn = true;
}

void login::slot_addHost() {
    const auto texts = addServerDialog.ask(this);
    userEdit->setFocus(Qt::OtherFocusReason);
    if (!texts)
        return;
    addServer(serverBox, texts->at(0));
    if (!ServerList::add(texts->at(0).toStdString()))
        showMessage(serverNotStored, messageAlignment, Qt::red);
}

void login::on_closebutton_clicked() {
    controller->shutdown();
    std::exit(0);
}
