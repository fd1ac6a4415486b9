// quorconf: contacts added and deleted through the tool bar's dialogs are
// written through to the directory.
#include "AppController.h"
#include "ServerList.h"
#include "TestServer.h"
#include "WindowTest.h"
#include "windows/UiTool.h"
#include "windows/UiUser.h"
#include "windows/login.h"
#include "windows/screen.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

using windowtest::buttonWithText;
using windowtest::withModal;

// The longest a click may wait on a directory that does not answer: the
// directory code's three-second time-out, and some room for a busy machine.
constexpr qint64 waitBoundMs = 5000;

namespace {

// Runs one of the tool bar's two-field dialogs with the texts given and
// finishes it with the button named.
void dialog(UiTool *tool, void (UiTool::*open)(), const std::string &user, const char *server, const char *button) {
    withModal([&] { (tool->*open)(); },
              [&](QWidget *shown) {
                  const auto edits = shown->findChildren<QLineEdit *>();
                  edits[0]->setText(QString::fromStdString(user));
                  edits[1]->setText(server);
                  buttonWithText(shown, button)->click();
              });
}

TEST(DirectoryContacts, AddAndDeleteThroughTheToolBarChangeTheStoredRows) {
    TestServer::use();
    TestServer::Inspector stored;
    const std::string owner = TestServer::uniqueName("owner");
    const std::string contact = TestServer::uniqueName("contact");

    AppController controller;
    controller.login(owner, "secret", "127.0.0.1:9");
    ::screen window(&controller, QString::fromStdString(owner), "secret", "127.0.0.1:9");

    dialog(window.tool, &UiTool::slot_adduser, contact, "h:5060", "&Cancel");
    EXPECT_EQ(stored.countRows("userlist", "user", contact), 0);
    EXPECT_TRUE(window.userButtons.empty());

    dialog(window.tool, &UiTool::slot_adduser, contact, "h:5060", "&Add User");
    EXPECT_EQ(stored.countRows("userlist", "user", contact), 1);
    ASSERT_EQ(window.userButtons.size(), 1u);
    EXPECT_EQ(window.userButtons[0]->contactName.toStdString(), contact);

    // A fresh login loads the stored contact.
    {
        AppController again;
        again.login(owner, "secret", "127.0.0.1:9");
        EXPECT_EQ(again.contactList->size(), 1);
        again.shutdown();
    }

    dialog(window.tool, &UiTool::slot_deluser, contact, "h:5060", "&Delete User");
    EXPECT_EQ(stored.countRows("userlist", "user", contact), 0);
    EXPECT_TRUE(window.userButtons.empty());
    controller.shutdown();
}

// What the dialog lets through is what the directory stores: the row shown
// is the contact a fresh login loads.
TEST(DirectoryContacts, ARowShownIsAContactStoredWhateverLengthWasPasted) {
    TestServer::use();
    struct Case {
        const char *what;
        QString user;
        QString host;
        int userLength; // as stored and shown
        int hostLength;
    };
    const std::vector<Case> cases = {
        {"name of 255", QString(255, 'a'), "h:5060", 255, 6},
        {"name of 300", QString(300, 'b'), "h:5060", 255, 6},
        {"host of 300", "c", QString(300, 'h'), 1, 255},
        {"name of 300 wide characters", QString(300, QChar(0x00e9)), "h", 255, 1},
    };
    const std::string owner = TestServer::uniqueName("owner");
    AppController controller;
    controller.login(owner, "secret", "127.0.0.1:9");
    ::screen window(&controller, QString::fromStdString(owner), "secret", "127.0.0.1:9");
    for (const Case &test : cases) {
        withModal([&] { window.tool->slot_adduser(); },
                  [&](QWidget *shown) {
                      // Pasted, as long names are.
                      const auto edits = shown->findChildren<QLineEdit *>();
                      edits[0]->clear();
                      edits[0]->insert(test.user);
                      edits[1]->clear();
                      edits[1]->insert(test.host);
                      buttonWithText(shown, "&Add User")->click();
                  });
        ASSERT_FALSE(window.userButtons.empty()) << test.what;
        const UiUser *row = window.userButtons.back();
        EXPECT_EQ(row->contactName.size(), test.userLength) << test.what;
        EXPECT_EQ(row->contactServer.size(), test.hostLength) << test.what;

        AppController again;
        again.login(owner, "secret", "127.0.0.1:9");
        ASSERT_EQ(again.contactList->size(), int(window.userButtons.size())) << test.what << ": shown but not stored";
        const ContactRecord stored = again.contactList->getContact(again.contactList->size() - 1);
        EXPECT_EQ(QString::fromStdString(stored.user), row->contactName) << test.what;
        EXPECT_EQ(QString::fromStdString(stored.host), row->contactServer) << test.what;
        again.shutdown();
    }
    controller.shutdown();
}

// A directory out of reach at start is said on the login window; Enter with
// empty fields still opens the main window.
TEST(DirectoryContacts, LoginWindowSaysWhenTheDirectoryCannotBeReached) {
    for (bool reachable : {true, false}) {
        if (reachable)
            TestServer::use();
        else
            TestServer::useUnreachable();
        AppController controller;
        login window(&controller);
        window.showActive();
        if (reachable) {
            EXPECT_TRUE(window.message().isEmpty());
        } else {
            EXPECT_EQ(window.message(), login::directoryUnreachable);
            EXPECT_EQ(window.serverBox->count(), 0);
        }
        QTest::keyClick(window.userEdit, Qt::Key_Return);
        ASSERT_NE(window.mainWindow, nullptr) << (reachable ? "reachable" : "unreachable");
        EXPECT_TRUE(window.mainWindow->isVisible());
        controller.shutdown();
        delete window.mainWindow;
    }
    TestServer::use();
}

enum class DirectoryState { Up, Stopped, Frozen };

const char *stateName(DirectoryState state) {
    switch (state) {
    case DirectoryState::Up:
        return "up";
    case DirectoryState::Stopped:
        return "stopped";
    case DirectoryState::Frozen:
        return "frozen";
    }
    return "?";
}

// Puts the private server into a state for one step, and back up afterwards.
class StateFor {
public:
    StateFor(TestServer::PrivateServer &server, DirectoryState state) : server(server), state(state) {
        if (state == DirectoryState::Stopped)
            server.stop();
        else if (state == DirectoryState::Frozen)
            server.freeze();
    }
    ~StateFor() {
        if (state == DirectoryState::Stopped)
            server.start();
        else if (state == DirectoryState::Frozen)
            server.thaw();
    }

private:
    TestServer::PrivateServer &server;
    DirectoryState state;
};

// What one click showed: how long the window waited, and the warning, if any.
struct ClickOutcome {
    qint64 waitedMs = 0;
    std::optional<QString> told;
};

// Runs a slot that may warn in a message box; the box is read and closed.
ClickOutcome click(const std::function<void()> &slot) {
    ClickOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    withModal(slot, [&](QWidget *shown) {
        outcome.waitedMs = timer.elapsed();
        auto *box = qobject_cast<QMessageBox *>(shown);
        outcome.told = box ? box->text() : QString("(not a message box)");
        shown->close();
    });
    if (!outcome.told)
        outcome.waitedMs = timer.elapsed();
    return outcome;
}

std::vector<std::string> rowNames(const ::screen &window) {
    std::vector<std::string> names;
    for (const UiUser *row : window.userButtons)
        names.push_back(row->contactName.toStdString());
    return names;
}

std::vector<std::string> storedNames(const std::string &owner) {
    ContactList again(owner, "secret", "127.0.0.1:9");
    std::vector<std::string> names;
    for (int i = 0; i < again.size(); ++i)
        names.push_back(again.getContact(i).user);
    return names;
}

// Adding and deleting while the directory is up, stopped or frozen: a row
// changes only when the directory took the change, the user is told when it
// did not, and no click waits past the bound. The rows equal what a new
// login loads, also once a frozen server has woken up.
TEST(DirectoryContacts, RowsFollowWhatTheDirectoryTookWhateverItsState) {
    TestServer::PrivateServer server;
    server.use();
    const std::string owner = TestServer::uniqueName("owner");
    AppController controller;
    controller.login(owner, "secret", "127.0.0.1:9");
    ::screen window(&controller, QString::fromStdString(owner), "secret", "127.0.0.1:9");

    enum Action { Add, Delete };
    struct Case {
        Action action;
        DirectoryState state;
    };
    const std::vector<Case> cases = {
        {Add, DirectoryState::Up},     {Add, DirectoryState::Stopped},    {Add, DirectoryState::Frozen},
        {Delete, DirectoryState::Up}, {Delete, DirectoryState::Stopped}, {Delete, DirectoryState::Frozen},
    };
    for (const Case &test : cases) {
        const std::string what = std::string(test.action == Add ? "add" : "delete") + ", directory "
                                 + stateName(test.state);
        // Added while the directory is up: the connection is open when the
        // state changes, as it is for a user at work. The delete takes it away.
        const QString listed = QString::fromStdString(TestServer::uniqueName("listed"));
        ASSERT_FALSE(click([&] { window.on_adduser(listed, "h:5060"); }).told) << what;
        const QString contact =
            test.action == Add ? QString::fromStdString(TestServer::uniqueName("contact")) : listed;
        const std::vector<std::string> before = rowNames(window);

        ClickOutcome outcome;
        {
            StateFor state(server, test.state);
            outcome = click([&] {
                if (test.action == Add)
                    window.on_adduser(contact, "h:5060");
                else
                    window.on_deluser(contact, "h:5060");
            });
        }

        EXPECT_LT(outcome.waitedMs, waitBoundMs) << what;
        const bool up = test.state == DirectoryState::Up;
        const char *expectedText = test.action == Add ? ::screen::contactNotAdded : ::screen::contactNotDeleted;
        EXPECT_EQ(outcome.told.value_or("(not told)"), up ? "(not told)" : expectedText) << what;
        std::vector<std::string> expected = before;
        if (up && test.action == Add)
            expected.push_back(contact.toStdString());
        if (up && test.action == Delete)
            expected.erase(std::find(expected.begin(), expected.end(), contact.toStdString()));
        EXPECT_EQ(rowNames(window), expected) << what;
        EXPECT_EQ(storedNames(owner), rowNames(window)) << what << ": rows and stored contacts differ";
    }
    // Also once every woken server has long finished what it was sent.
    EXPECT_EQ(storedNames(owner), rowNames(window)) << "at the end";
    controller.shutdown();
    TestServer::use();
}

// The login window reads the server list when it is built and the user's
// contacts at "&Login": with the directory stopped or frozen neither waits
// past the bound, and the window says what is missing.
TEST(DirectoryContacts, LoginWindowSaysWhenTheDirectoryStopsAnswering) {
    TestServer::PrivateServer server;
    server.use();
    ASSERT_TRUE(ServerList::add("127.0.0.1:9"));
    struct Case {
        DirectoryState state;
        bool atLogin; // false: while the window is built
    };
    const std::vector<Case> cases = {
        {DirectoryState::Up, false},     {DirectoryState::Up, true},     {DirectoryState::Stopped, false},
        {DirectoryState::Stopped, true}, {DirectoryState::Frozen, false}, {DirectoryState::Frozen, true},
    };
    for (const Case &test : cases) {
        const std::string what =
            std::string(test.atLogin ? "login" : "server list") + ", directory " + stateName(test.state);
        const bool up = test.state == DirectoryState::Up;
        AppController controller;
        QElapsedTimer timer;
        std::optional<StateFor> state;
        if (!test.atLogin)
            state.emplace(server, test.state);
        timer.start();
        login window(&controller);
        qint64 waited = timer.elapsed();
        bool registrarAnswered = false;
        QObject::connect(&window, &login::signal_onUserRegistration, [&] { registrarAnswered = true; });
        if (test.atLogin) {
            state.emplace(server, test.state);
            window.userEdit->setText(QString::fromStdString(TestServer::uniqueName("user")));
            window.passwordEdit->setText("secret");
            timer.restart();
            window.loginButton->click();
            waited = timer.elapsed();
        }
        state.reset();
        EXPECT_LT(waited, waitBoundMs) << what;
        if (test.atLogin) {
            // Nothing answers at the server's port: the registration fails,
            // and its line must not hide the missing contacts.
            ASSERT_TRUE(windowtest::waitUntil([&] { return registrarAnswered; })) << what;
            EXPECT_EQ(window.message().contains(login::contactsUnreadable), !up)
                << what << ": " << window.message().toStdString();
            // Had the registrar accepted, the main window would say it too.
            emit window.signal_onUserRegistration(1, "Registration Successful", window.userEdit->text(), "secret",
                                                  "127.0.0.1:9");
            ASSERT_NE(window.mainWindow, nullptr) << what;
            int told = 0;
            for (const QMessageBox *box : window.mainWindow->findChildren<QMessageBox *>())
                told += box->isVisible() && box->text() == login::contactsUnreadableInFull;
            EXPECT_EQ(told, up ? 0 : 1) << what;
        } else {
            EXPECT_EQ(window.message(), up ? "" : login::directoryUnreachable) << what;
        }
        EXPECT_EQ(controller.contactList->loaded(), up || !test.atLogin) << what;
        controller.shutdown();
        delete window.mainWindow;
    }
    TestServer::use();
}

// A server added while the directory is stopped stays in the box for this
// run, and the window says it was not stored.
TEST(DirectoryContacts, ServerAddedWhileTheDirectoryIsStoppedIsSaidNotStored) {
    TestServer::PrivateServer server;
    server.use();
    AppController controller;
    login window(&controller);
    for (bool up : {true, false}) {
        const QString host = QString::fromStdString(TestServer::uniqueName("server"));
        {
            std::optional<StateFor> state;
            if (!up)
                state.emplace(server, DirectoryState::Stopped);
            withModal([&] { window.slot_addHost(); },
                      [&](QWidget *shown) {
                          shown->findChild<QLineEdit *>()->setText(host);
                          buttonWithText(shown, "&Add Server")->click();
                      });
        }
        EXPECT_EQ(window.serverBox->itemText(window.serverBox->count() - 1), host) << up;
        EXPECT_EQ(window.message(), up ? "" : login::serverNotStored) << up;
        const std::optional<std::vector<std::string>> stored = ServerList::servers();
        ASSERT_TRUE(stored) << up;
        EXPECT_EQ(std::count(stored->begin(), stored->end(), host.toStdString()), up ? 1 : 0) << up;
    }
    controller.shutdown();
    TestServer::use();
}

} // namespace
