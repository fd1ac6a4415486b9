// The main window's frame, contact rows and presence, Log Off and Exit,
// adding and deleting contacts, and the slots that only forward.
#include "screen.h"

#include "AppController.h"
#include "ConferenceServer.h"
#include "DetachedProgram.h"
#include "FixedSizeWindow.h"
#include "ResourcePath.h"
#include "Sound.h"
#include "UiTool.h"
#include "UiUser.h"
#include "rules/PeerKey.h"
#include "rules/PeerText.h"
#include "rules/RowOrder.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <iostream>

namespace {

// Example: a user not registered gives "Quor - " + rules::titleName(user) + " (not registered)".
QString titleFor(const QString &user, bool registered) {
    return "Quor - " + rules::titleName(user) + (registered ? "" : " (not registered)");
}

} // namespace

screen::screen(AppController *appController, QString user, QString password, QString server, QWidget *parent,
               Qt::WindowFlags flags)
    : QMainWindow(parent, flags), controller(appController), ownUser(user), ownServer(server),
      ownPassword(password) {
    // Opens as registered; each registration report rewrites the title through
    // slot_onUserRegistration.
    setWindowTitle(titleFor(user, true));
    setWindowIcon(QIcon(resourcePath("resources/online.png")));

    centralArea = new QWidget(this);
    centralArea->setFixedSize(350, 600);

    tool = new UiTool(this);
    // The tool sits at y 140 to 170, above the first contact row at y=180.
    tool->setGeometry(200, 140, 150, 30);
    tool->show();
    // The tool's text signal sets the media IP on the controller.
    connect(tool, &UiTool::signal_tool, this, &screen::on_lineMediaIP_textChanged);
    connect(tool, &UiTool::signal_adduser, this, &screen::on_adduser);
    connect(tool, &UiTool::signal_deluser, this, &screen::on_deluser);
    connect(tool, &UiTool::signal_newCon, this, &screen::slot_createMulticast);
    connect(tool, &UiTool::signal_joinCon, this, &screen::slot_joinMulticast);

    setCentralWidget(centralArea);
    setFixedSize(350, 600);
    dropMaximizeButton(this);
    // The style sheet names the folder as the file is found on this system.
    centralArea->setStyleSheet("background: url('" + resourcePath("resources/screen.png") + "')");
    centralArea->show();

    // Each listener callback below emits one of these signals and the matching slot does the work;
    // under Qt's automatic connection a report raised on another thread is handled on the window's
    // thread.
    connect(this, &screen::signal_onIncomingCall, this, &screen::slot_onIncomingCall);
    connect(this, &screen::signal_onUserSubcription, this, &screen::slot_onUserSubcription);
    connect(this, &screen::signal_onUserRegistration, this, &screen::slot_onUserRegistration);
    connect(this, &screen::signal_onIncomingMessage, this, &screen::slot_onIncomingMessage);
    connect(this, &screen::signal_onAnswer, this, &screen::slot_onAnswer);
    connect(this, &screen::signal_onCreateNewAudioSession, this, &screen::slot_onCreateNewAudioSession);
    connect(this, &screen::signal_onSessionTerminated, this, &screen::slot_onSessionTerminated);
    connect(this, &screen::signal_onOfferRejected, this, &screen::slot_onOfferRejected);
    connect(this, &screen::signal_onMessageFailed, this, &screen::slot_onMessageFailed);
    // Only now: a report raised before its connection would be lost.
    controller->listenerList.addListener(this);

    // Menus come after the tool is made, since the Multicast entries connect to it.
    createMenus();
    loadUserButtons();
}

screen::~screen() = default;

void screen::createMenus() {
    QMenu *fileMenu = new QMenu(menuBar());
    QAction *logOffAction = new QAction("Log Off", fileMenu);
    QAction *exitAction = new QAction("Exit", fileMenu);
    fileMenu->addAction(logOffAction);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);
    menuBar()->addMenu(fileMenu);
    fileMenu->setTitle(tr("File"));
    connect(logOffAction, &QAction::triggered, this, &screen::slot_logOut);
    connect(exitAction, &QAction::triggered, this, &screen::slot_exit);

    QMenu *multicastMenu = new QMenu(menuBar());
    QAction *createAction = new QAction("Create Multicast Group", multicastMenu);
    QAction *joinAction = new QAction("Join Multicast Group", multicastMenu);
    QAction *serverAction = new QAction("Start Multicast Server", multicastMenu);
    multicastMenu->addAction(createAction);
    multicastMenu->addAction(joinAction);
    multicastMenu->addAction(serverAction);
    menuBar()->addMenu(multicastMenu);
    multicastMenu->setTitle(tr("Multicast"));
    // Create and Join from the menu are handed to the tool's own slots.
    connect(createAction, &QAction::triggered, tool, &UiTool::slot_newCon);
    connect(joinAction, &QAction::triggered, tool, &UiTool::slot_joinCon);
    connect(serverAction, &QAction::triggered, this, &screen::slot_createServer);
}

// Rebuilds every row from the contact list, destroying the previous rows and subscribing to each
// contact again.
void screen::loadUserButtons() {
    // A contact's subscription refreshes report nothing, so the rebuilt rows
    // keep the presence their contacts already showed.
    QHash<QString, bool> shownOnline; // by rules::peerKey
    // A closed row is gone for good: destroy it once its own events are
    // over, so adding and deleting contacts does not pile up hidden rows.
    for (UiUser *row : userButtons) {
        // Presence is remembered by rules::peerKey so it survives the rebuild.
        shownOnline.insert(rules::peerKey(row->contactName, row->contactServer), row->online);
        row->close();
        row->deleteLater();
    }
    userButtons.clear();

    ContactList &contacts = *controller->contactList;
    for (int i = 0; i < contacts.size(); ++i) {
        const ContactRecord record = contacts.getContact(i);
        auto *row = new UiUser(this, QString::fromStdString(record.user), QString::fromStdString(record.host));
        // A contact with no previous row starts offline.
        row->setOnline(shownOnline.value(rules::peerKey(row->contactName, row->contactServer), false));
        // Example: the third contact (i = 2) is placed at y = 180 + 60 = 240.
        row->setGeometry(0, 180 + 30 * i, 350, 30);
        row->show();
        userButtons.push_back(row);
        connect(row, &UiUser::signal_onMessage, this, &screen::slot_message);
        connect(row, &UiUser::signal_onCall, this, qOverload<QString, QString>(&screen::slot_call));
        connect(row, &UiUser::signal_onRefer, this, &screen::slot_refer);
        // Every rebuild subscribes to every contact, including ones already subscribed.
        controller->subscribe(record.user, record.name, record.host);
    }
    // Online rows move up past offline ones, as their reports moved them.
    for (size_t i = 0; i < userButtons.size(); ++i)
        if (userButtons[i]->online)
            reorderUser(static_cast<int>(i), true);
}

void screen::slot_onUserSubcription(QString user, QString server, bool online) {
    // The row vector is in contact-list order, so the contact's index is its row; the bounds check
    // drops unknown contacts (-1) and any index with no row.
    const int index = controller->findContact(user.toStdString(), server.toStdString());
    if (index < 0 || index >= static_cast<int>(userButtons.size()))
        return;
    userButtons[static_cast<size_t>(index)]->setOnline(online);
    if (online) {
        // Each online report makes a fresh sound, replacing the previous one.
        onlineSound = std::make_unique<Sound>("resources/online.wav", 1);
        onlineSound->play();
    }
    // Offline reports reorder too, letting the row move down past online ones.
    reorderUser(index, online);
}

// Code 1 counts as registered, the same code login treats as success.
void screen::slot_onUserRegistration(int code) { setWindowTitle(titleFor(ownUser, code == 1)); }

// Only screen positions are swapped; userButtons keeps its order, so an index still names the same
// contact.
void screen::reorderUser(int index, bool online) {
    std::vector<rules::RowState> rows;
    rows.reserve(userButtons.size());
    for (const UiUser *row : userButtons)
        rows.push_back({row->geometry().top(), row->online});
    // A negative partner leaves the row where it is.
    const int partner = rules::swapPartner(rows, index, online);
    if (partner < 0)
        return;
    UiUser *moved = userButtons[static_cast<size_t>(index)];
    UiUser *other = userButtons[static_cast<size_t>(partner)];
    const QRect movedPlace = moved->geometry();
    moved->setGeometry(other->geometry());
    other->setGeometry(movedPlace);
    update();
}

void screen::signOff() {
    const std::string user = ownUser.toStdString();
    const std::string server = ownServer.toStdString();
    ContactList &contacts = *controller->contactList;
    // Unsubscribes from every contact, then unregisters the own user, passed as both user and
    // name.
    for (int i = 0; i < contacts.size(); ++i) {
        const ContactRecord record = contacts.getContact(i);
        controller->unsubscribe(record.user, record.name, record.host);
    }
    controller->unregister(user, user, server);
}

// The new process comes first: a restart that fails leaves the user
// logged in, told so, rather than signed off behind a window that looks
// logged in.
void screen::slot_logOut() {
    const QString program = QCoreApplication::applicationFilePath();
    if (!startDetachedProgram(program)) {
        QMessageBox::warning(this, "Log Off",
                             "The program could not be started again (" + program + "). You stay logged in.");
        return;
    }
    signOff();
    // Closing all windows reaches this window's closeEvent, which ends the run through slot_exit.
    QApplication::closeAllWindows();
}

void screen::slot_exit() {
    signOff();
    QCoreApplication::quit();
}

void screen::closeEvent(QCloseEvent *event) {
    // Closing the main window signs off and quits the program.
    slot_exit();
    event->accept();
}

// The rows stay as the directory holds them: a change it did not take is
// said, not shown.
void screen::on_adduser(QString name, QString server) {
    // Rows are rebuilt only after the directory accepted the change.
    if (!controller->addContact(name.toStdString(), server.toStdString())) {
        QMessageBox::warning(this, "Add user", contactNotAdded);
        return;
    }
    loadUserButtons();
}

void screen::on_deluser(QString name, QString server) {
    if (!controller->removeContact(name.toStdString(), server.toStdString())) {
        QMessageBox::warning(this, "Delete user", contactNotDeleted);
        return;
    }
    loadUserButtons();
}

// The window asking for attention is flashed for 1000 ms.
void screen::slot_alert(QWidget *id) { QApplication::alert(id, 1000); }

void screen::slot_onSendMessage(QString user, QString server, QString message) {
    controller->sendMessageTo(user.toStdString(), server.toStdString(), message.toStdString());
}

void screen::slot_hangup(QString user, QString host) { controller->endCall(user.toStdString(), host.toStdString()); }

// Starting media is left to the controller's user agent.
void screen::slot_onCreateNewAudioSession() { controller->userAgent.startMedia(); }

void screen::on_lineMediaIP_textChanged(QString ip) { controller->setMediaIp(ip.toStdString()); }

void screen::slot_record(QString file, bool rec) { controller->setRecordFile(file.toStdString(), rec); }

void screen::slot_fileinput(QString file, bool inp) { controller->setInputFile(file.toStdString(), inp); }

void screen::slot_createServer() {
    const QString program = conferenceServerProgram();
    // On failure the program path goes both to stderr and to a warning box.
    if (startDetachedProgram(program))
        return;
    std::cerr << "Cannot start the conferencing server " << program.toStdString() << std::endl;
    QMessageBox::warning(this, "Start Multicast Server",
                         "The conferencing server program could not be started (" + program + ").");
}

// Listener callbacks from here on convert std::string to QString and emit the matching signal; the
// work happens in the connected slots.
void screen::onUserSubscription(std::string user, std::string server, bool online) {
    emit signal_onUserSubcription(QString::fromStdString(user), QString::fromStdString(server), online);
}

// Only the code is kept; the progress text, user, password and host are dropped.
void screen::onUserRegistration(int code, std::string, std::string, std::string, std::string) {
    emit signal_onUserRegistration(code);
}

void screen::onUserInvite(int code, std::string progress) {
    emit signal_onUserInvite(code, QString::fromStdString(progress));
}

void screen::onOfferRejected(std::string user, std::string host) {
    emit signal_onOfferRejected(QString::fromStdString(user), QString::fromStdString(host));
}

void screen::onIncomingCall(std::string user, std::string host) {
    emit signal_onIncomingCall(QString::fromStdString(user), QString::fromStdString(host));
}

void screen::onAnswer(std::string user, std::string host) {
    emit signal_onAnswer(QString::fromStdString(user), QString::fromStdString(host));
}

// The SessionEnd value is passed through unchanged.
void screen::onSessionTerminated(std::string user, std::string host, SessionEnd end) {
    emit signal_onSessionTerminated(QString::fromStdString(user), QString::fromStdString(host), end);
}

void screen::onCreateNewAudioSession() { emit signal_onCreateNewAudioSession(); }

void screen::onIncomingMessage(std::string user, std::string server, std::string message) {
    emit signal_onIncomingMessage(QString::fromStdString(user), QString::fromStdString(server),
                                  QString::fromStdString(message));
}

void screen::onMessageFailed(std::string user, std::string server, std::string message, int code,
                             std::string reason) {
    emit signal_onMessageFailed(QString::fromStdString(user), QString::fromStdString(server),
                                QString::fromStdString(message), code, QString::fromStdString(reason));
}
