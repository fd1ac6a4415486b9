// quorconf: contacts added and deleted through the tool bar's dialogs are
// written through to the directory.
#include "AppController.h"
#include "TestServer.h"
#include "WindowTest.h"
#include "windows/UiTool.h"
#include "windows/UiUser.h"
#include "windows/login.h"
#include "windows/screen.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

using windowtest::buttonWithText;
using windowtest::withModal;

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

} // namespace
