// quorconf: contacts added and deleted through the tool bar's dialogs are
// written through to the directory.
#include "AppController.h"
#include "TestServer.h"
#include "WindowTest.h"
#include "windows/UiTool.h"
#include "windows/UiUser.h"
#include "windows/screen.h"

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

} // namespace
