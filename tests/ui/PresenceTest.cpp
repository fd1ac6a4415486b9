// Presence end to end through the test registrar: two programs' worth of
// controller, login window and main window in one process.
#include "AppController.h"
#include "KamailioInstance.h"
#include "ResourcePath.h"
#include "Sound.h"
#include "Testbed.h"
#include "WindowTest.h"
#include "windows/UiTool.h"
#include "windows/UiUser.h"
#include "windows/login.h"
#include "windows/screen.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

using windowtest::buttonWithText;
using windowtest::waitUntil;
using windowtest::withModal;

namespace {

const QString registrar = QString("%1:%2").arg(testbed::registrarHost()).arg(testbed::registrarPort());

// One running program: its controller and login window, logged in by
// typing into the form as a person does.
struct Phone {
    AppController controller;
    std::unique_ptr<login> window;

    explicit Phone(const QString &server = registrar) {
        qputenv("defaultRegistrarAddress", server.toLocal8Bit());
        window = std::make_unique<login>(&controller);
        window->showActive();
    }
    ~Phone() { controller.shutdown(); }

    ::screen *logIn(const char *user, const char *password) {
        QTest::keyClicks(window->userEdit, user);
        QTest::keyClicks(window->passwordEdit, password);
        QTest::mouseClick(window->loginButton, Qt::LeftButton);
        if (!waitUntil([&] { return window->mainWindow != nullptr; }))
            return nullptr;
        return window->mainWindow;
    }

    // "Add user" in the tool bar, typed and confirmed.
    void addContact(const QString &user, const QString &server) {
        toolDialog(&UiTool::slot_adduser, user, server, "&Add User");
    }
    // "Delete user" in the tool bar, typed and confirmed.
    void deleteContact(const QString &user, const QString &server) {
        toolDialog(&UiTool::slot_deluser, user, server, "&Delete User");
    }
    void toolDialog(void (UiTool::*open)(), const QString &user, const QString &server, const char *confirm) {
        withModal([&] { (window->mainWindow->tool->*open)(); },
                  [&](QWidget *dialog) {
                      const auto edits = dialog->findChildren<QLineEdit *>();
                      edits[0]->setText(user);
                      edits[1]->setText(server);
                      buttonWithText(dialog, confirm)->click();
                  });
    }
};

QImage picture(const QIcon &icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage file(const char *name) {
    return picture(QIcon(resourcePath(name)));
}

TEST(Presence, ARowGoesOnlineWhenThePeerLogsInAndOfflineWhenItExits) {
    Phone bob;
    ::screen *bobWindow = bob.logIn("user63", "secret");
    ASSERT_NE(bobWindow, nullptr) << "user63 did not register at " << registrar.toStdString();
    bob.addContact("user62", registrar);

    Phone alice;
    ::screen *aliceWindow = alice.logIn("user62", "secret");
    ASSERT_NE(aliceWindow, nullptr);
    EXPECT_FALSE(alice.window->isVisible());
    EXPECT_TRUE(alice.controller.loggedIn);
    alice.addContact("user69", registrar); // never online
    alice.addContact("user63", registrar);
    // quorconf-lite: the contacts live in the controller's list only.
    ASSERT_EQ(alice.controller.contactList->size(), 2);
    ASSERT_EQ(aliceWindow->userButtons.size(), 2u);
    UiUser *bobRow = aliceWindow->userButtons[1];
    EXPECT_EQ(bobRow->y(), 210);

    ASSERT_TRUE(waitUntil([&] { return bobRow->online; }, std::chrono::seconds(15)));
    EXPECT_EQ(bobRow->y(), 180) << "an online row moves above the offline one";
    EXPECT_EQ(aliceWindow->userButtons[0]->y(), 210);
    EXPECT_EQ(picture(bobRow->presenceIconButton->icon()), file("Resources/online.png"));
    EXPECT_EQ(picture(bobRow->callIconButton->icon()), file("Resources/callaccept.png"));
    ASSERT_NE(aliceWindow->onlineSound, nullptr);
    EXPECT_EQ(aliceWindow->onlineSound->resource(), "resources/online.wav");
    EXPECT_TRUE(aliceWindow->onlineSound->playing());

    bobWindow->slot_exit();
    ASSERT_TRUE(waitUntil([&] { return !bobRow->online; }, std::chrono::seconds(15)));
    EXPECT_EQ(picture(bobRow->presenceIconButton->icon()), file("Resources/offline.png"));
    EXPECT_EQ(picture(bobRow->callIconButton->icon()), file("Resources/calldisabled.png"));
    EXPECT_EQ(bobRow->y(), 180) << "no online row lies below it";
}

// Adding or deleting a contact rebuilds the rows; a contact's refreshes
// report nothing, so each remaining row must keep what it showed.
TEST(Presence, RowsKeepTheirPresenceWhenAContactIsAddedOrDeleted) {
    Phone bob;
    ::screen *bobWindow = bob.logIn("user89", "secret");
    ASSERT_NE(bobWindow, nullptr) << "user89 did not register at " << registrar.toStdString();
    bob.addContact("user88", registrar);

    Phone alice;
    ::screen *aliceWindow = alice.logIn("user88", "secret");
    ASSERT_NE(aliceWindow, nullptr);
    alice.addContact("user86", registrar); // never online
    alice.addContact("user89", registrar);
    ASSERT_TRUE(waitUntil([&] { return aliceWindow->userButtons.size() == 2 && aliceWindow->userButtons[1]->online; },
                          std::chrono::seconds(15)));
    ASSERT_TRUE(waitUntil([&] { return bobWindow->userButtons[0]->online; }, std::chrono::seconds(15)));

    struct Step {
        const char *what;
        std::function<void()> change;
        const char *rows; // top to bottom, "+" for online
    };
    const std::vector<Step> steps = {
        {"user87 added", [&] { alice.addContact("user87", registrar); }, "user89+ user86 user87"},
        {"user86 deleted", [&] { alice.deleteContact("user86", registrar); }, "user89+ user87"},
        {"user87 deleted", [&] { alice.deleteContact("user87", registrar); }, "user89+"},
    };
    for (const Step &step : steps) {
        step.change();
        // Let whatever the rebuild set off arrive before looking.
        QTest::qWait(1000);
        std::vector<UiUser *> rows = aliceWindow->userButtons;
        std::sort(rows.begin(), rows.end(), [](UiUser *a, UiUser *b) { return a->y() < b->y(); });
        QStringList shown;
        for (UiUser *row : rows)
            shown << row->contactName + (row->online ? "+" : "");
        EXPECT_EQ(shown.join(' ').toStdString(), step.rows) << step.what;
        EXPECT_EQ(rows.front()->y(), 180) << step.what;
    }
    EXPECT_TRUE(bobWindow->userButtons[0]->online) << "bob's own row of alice is untouched";
}

// The registrar stops and starts again (losing every registration): both
// phones register again, and each row shows its contact online again
// within one refresh, without any contact being added.
TEST(Presence, RowsComeBackOnlineAfterARegistrarOutage) {
    qputenv("QUOR_REGISTER_RETRY_S", "1");
    // A request on its way when the registrar stops times out in 2 s, not 32.
    qputenv("QUOR_SIP_T1X64_MS", "2000");
    testbed::KamailioInstance outage(testbed::freeUdpPort(), {"--max-expires", "2"});
    ASSERT_TRUE(outage.started()) << "see " << outage.scriptLog();
    const QString server = QString("127.0.0.1:%1").arg(outage.port());
    Phone bob(server);
    ::screen *bobWindow = bob.logIn("user64", "secret");
    ASSERT_NE(bobWindow, nullptr);
    bob.addContact("user65", server);
    Phone alice(server);
    ::screen *aliceWindow = alice.logIn("user65", "secret");
    ASSERT_NE(aliceWindow, nullptr);
    qunsetenv("QUOR_REGISTER_RETRY_S");
    qunsetenv("QUOR_SIP_T1X64_MS");
    alice.addContact("user64", server);
    auto bothOnline = [&] { return aliceWindow->userButtons[0]->online && bobWindow->userButtons[0]->online; };
    ASSERT_TRUE(waitUntil(bothOnline, std::chrono::seconds(15)));

    outage.stop();
    // Each side's refresh fails (one refresh interval): its subscription ends.
    ASSERT_TRUE(waitUntil([&] { return !aliceWindow->userButtons[0]->online && !bobWindow->userButtons[0]->online; },
                          std::chrono::seconds(25)))
        << "alice sees bob " << aliceWindow->userButtons[0]->online << ", bob sees alice "
        << bobWindow->userButtons[0]->online;
    EXPECT_TRUE(aliceWindow->windowTitle().endsWith("(not registered)"));
    ASSERT_TRUE(outage.start()) << "see " << outage.scriptLog();
    // Registered again within the longest wait (10 s here), then one refresh.
    ASSERT_TRUE(waitUntil([&] { return !aliceWindow->windowTitle().endsWith("(not registered)") &&
                                       !bobWindow->windowTitle().endsWith("(not registered)"); },
                          std::chrono::seconds(15)));
    EXPECT_TRUE(waitUntil(bothOnline, std::chrono::seconds(10)))
        << "alice sees bob " << aliceWindow->userButtons[0]->online << ", bob sees alice "
        << bobWindow->userButtons[0]->online;
}

} // namespace
