// Texts, geometries, focus order and signal/slot tables of the windows, and
// their dialogs confirmed, cancelled and closed. No SIP peer is needed.
#include "AppController.h"
#include "ResourcePath.h"
#include "Sound.h"
#include "WindowTest.h"
#include "windows/UiTool.h"
#include "windows/UiUser.h"
#include "windows/login.h"
#include "windows/screen.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using windowtest::buttonWithText;
using windowtest::methodTable;
using windowtest::withModal;

namespace {

// One child widget as the window tests compare it: the text it shows and its geometry relative to
// its parent.
struct WidgetRow {
    QString text;
    QRect geometry;
};

// Tries the widget classes in this order; a combo box gives its current entry, and any other
// widget gives an empty string, so only its geometry really gets compared.
QString textOf(QWidget *widget) {
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *box = qobject_cast<QComboBox *>(widget))
        return box->currentText();
    return {};
}

// The direct child widgets of `parent` in creation order.
std::vector<WidgetRow> childRows(QWidget *parent) {
    std::vector<WidgetRow> rows;
    // Children that are not widgets, and widgets that are windows of their own, are skipped; the
    // rest keep the order of children().
    for (QObject *child : parent->children())
        if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isWindow())
            rows.push_back({textOf(widget), widget->geometry()});
    return rows;
}

void expectRows(const std::vector<WidgetRow> &actual, const std::vector<WidgetRow> &expected, const char *where) {
    // The size is asserted first so the index loop never reads past either vector; a failed ASSERT
    // here returns only from this helper, and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << where << " widget " << i;
        EXPECT_EQ(actual[i].geometry, expected[i].geometry) << where << " widget " << i;
    }
}

// Shares one controller across every test in the suite; tests that add contacts or change loggedIn
// put it back themselves, since no teardown resets or deletes it.
class Windows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { controller = new AppController(); }
    // The SIP side stays up for the whole run, as in the programs.
    static AppController *controller;
};
AppController *Windows::controller = nullptr;

TEST_F(Windows, SignalAndSlotTablesInDeclaredOrder) {
    // Entries read as kind, signature, then parameter names joined by commas; an unnamed parameter
    // leaves an empty name, so two unnamed ones show as ",". The lists must match in declared
    // order, so renaming, reordering or adding a signal or slot fails this check.
    const QStringList loginTable = {
        "signal signal_onUserRegistration(int,QString,QString,QString,QString) code,progress,user,password,host",
        "slot on_loginbutton_clicked() ",
        "slot on_closebutton_clicked() ",
        "slot slot_onUserRegistration(int,QString,QString,QString,QString) code,progress,user,password,host",
        "slot slot_addHost() ",
    };
    const QStringList screenTable = {
        "signal signal_onUserSubcription(QString,QString,bool) user,server,online",
        "signal signal_onIncomingMessage(QString,QString,QString) user,server,message",
        "signal signal_onUserInvite(int,QString) code,progress",
        "signal signal_onIncomingCall(QString,QString) user,host",
        "signal signal_onAnswer(QString,QString) user,host",
        "signal signal_onSessionTerminated(QString,QString,SessionEnd) user,host,end",
        "signal signal_onCreateNewAudioSession() ",
        "signal signal_onOfferRejected(QString,QString) user,host",
        "signal signal_onUserRegistration(int) code",
        "signal signal_onMessageFailed(QString,QString,QString,int,QString) user,server,message,code,reason",
        "slot slot_onIncomingCall(QString,QString) user,host",
        "slot slot_onIncomingMessage(QString,QString,QString) user,host,message",
        "slot slot_onAnswer(QString,QString) user,host",
        "slot slot_onUserSubcription(QString,QString,bool) user,server,online",
        "slot slot_onSendMessage(QString,QString,QString) user,server,message",
        "slot slot_onSessionTerminated(QString,QString,SessionEnd) user,host,end",
        "slot slot_onOfferRejected(QString,QString) user,host",
        "slot slot_acceptCall(QString,QString) user,host",
        "slot slot_denyCall(QString,QString) user,host",
        "slot slot_call(int) id",
        "slot slot_call(QString,QString) user,host",
        "slot slot_message(QString,QString) ,",
        "slot slot_refer(QString,QString) ,",
        "slot slot_logOut() ",
        "slot slot_exit() ",
        "slot slot_createMulticast(QString,QString) ,",
        "slot slot_joinMulticast(QString,QString) ,",
        "slot slot_alert(QWidget*) id",
        "slot slot_closeUserScreen(QString,bool) id,incall",
        "slot slot_inviteForMulticast(QString,QString) name,server",
        "slot slot_chat(QString,QString) user,host",
        "slot slot_hangup(QString,QString) user,host",
        "slot slot_createServer() ",
        "slot slot_onCreateNewAudioSession() ",
        "slot slot_record(QString,bool) file,rec",
        "slot slot_fileinput(QString,bool) file,inp",
        "slot on_adduser(QString,QString) ,",
        "slot on_deluser(QString,QString) ,",
        "slot on_lineMediaIP_textChanged(QString) ",
        "slot slot_onUserRegistration(int) code",
        "slot slot_onMessageFailed(QString,QString,QString,int,QString) user,host,message,code,reason",
    };
    const QStringList toolTable = {
        "signal signal_adduser(QString,QString) name,server", "signal signal_deluser(QString,QString) name,server",
        "signal signal_newCon(QString,QString) name,server",  "signal signal_joinCon(QString,QString) name,server",
        "signal signal_tool(QString) ip",                     "slot slot_adduser() ",
        "slot slot_deluser() ",                               "slot slot_newCon() ",
        "slot slot_joinCon() ",                               "slot slot_tool() ",
    };
    const QStringList userTable = {
        "signal signal_onCall(QString,QString) ,",
        "signal signal_onRefer(QString,QString) ,",
        "signal signal_onMessage(QString,QString) ,",
        "signal signal_onCreateMulticast(QString,QString) ,",
        "signal signal_onJoinMulticast(QString,QString) ,",
        "slot slot_onCall() ",
        "slot slot_onRefer() ",
        "slot slot_onMessage() ",
        "slot slot_onCreateMulticast() ",
        "slot slot_onJoinMulticast() ",
        "slot mousePressEvent(QMouseEvent*) event",
    };
    EXPECT_EQ(methodTable(login::staticMetaObject), loginTable);
    EXPECT_EQ(methodTable(screen::staticMetaObject), screenTable);
    EXPECT_EQ(methodTable(UiTool::staticMetaObject), toolTable);
    EXPECT_EQ(methodTable(UiUser::staticMetaObject), userTable);
    // The class names are part of the shown tables too, so the windows must keep the names login
    // and screen.
    EXPECT_STREQ(login::staticMetaObject.className(), "login");
    EXPECT_STREQ(screen::staticMetaObject.className(), "screen");
}

TEST_F(Windows, LoginWindowTextsGeometriesAndFocusOrder) {
    login window(controller);
    window.showActive();
    expectRows(childRows(&window),
               {
                   {"Please login.\nLeave blank when authorization is not required.", {300, 10, 300, 30}},
                   {"Username :", {300, 50, 100, 20}},
                   {"Password :", {300, 70, 100, 20}},
                   {"Server :", {300, 90, 100, 20}},
                   {"", {400, 50, 100, 20}},
                   {"", {400, 70, 100, 20}},
                   {QString::fromStdString(qEnvironmentVariable("defaultRegistrarAddress", "127.0.0.1:5070").toStdString()),
                    {400, 90, 200, 20}},
                   {"&Add new server", {400, 120, 200, 20}},
                   {"&Login", {600, 90, 70, 20}},
                   {"&Quit", {600, 120, 70, 20}},
               },
               "login");
    EXPECT_EQ(window.passwordEdit->echoMode(), QLineEdit::Password);
    // Only one server is offered until the Add server dialog adds more, and it cannot be typed
    // into directly.
    EXPECT_EQ(window.serverBox->count(), 1);
    EXPECT_FALSE(window.serverBox->isEditable());
    EXPECT_EQ(int(window.windowFlags() & 0x412), 0x412);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    // The window takes the size of its background picture, so a different picture changes the
    // expected size.
    EXPECT_EQ(window.size(), QPixmap(resourcePath("Resources/quorconf.png")).size());
    // The form lies on the picture.
    EXPECT_TRUE(window.rect().contains(QRect(300, 10, 370, 130)));

    // Focus order: the order of creation.
    const std::vector<QWidget *> order = {window.userEdit, window.passwordEdit, window.serverBox,
                                          window.addServerButton, window.loginButton, window.quitButton};
    // Checks each neighbouring pair, so six widgets give five checks; what follows the last button
    // is not checked.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << "after widget " << i;
}

TEST_F(Windows, LoginWithAnEmptyFieldOpensTheMainWindowWithoutRegistering) {
    struct Case {
        const char *user;
        const char *password;
    };
    // Empty password, empty user, and both empty: each case builds its own login window and spy.
    for (Case test : {Case{"bob", ""}, Case{"", "pw"}, Case{"", ""}}) {
        login window(controller);
        QSignalSpy reports(&window, &login::signal_onUserRegistration);
        window.userEdit->setText(test.user);
        window.passwordEdit->setText(test.password);
        // Return goes to the user field when a name was typed and to the password field otherwise;
        // for an empty name test.user[0] is the terminating NUL.
        QTest::keyClick(test.user[0] ? window.userEdit : window.passwordEdit, Qt::Key_Return);
        ASSERT_EQ(reports.count(), 1) << test.user << "/" << test.password;
        // Code 1 with "Login not Required" is the one report for skipping registration, and the
        // spy must see it exactly once.
        EXPECT_EQ(reports[0][0].toInt(), 1);
        EXPECT_EQ(reports[0][1].toString(), "Login not Required");
        ASSERT_NE(window.mainWindow, nullptr);
        EXPECT_TRUE(window.mainWindow->isVisible());
        EXPECT_FALSE(window.isVisible());
        // With an empty user the title is "Quor - " with nothing after it.
        EXPECT_EQ(window.mainWindow->windowTitle(), QString("Quor - ") + test.user);
        EXPECT_TRUE(window.mainWindow->userButtons.empty());

        // A second success opens no second main window.
        ::screen *first = window.mainWindow;
        // Calls the slot directly as a later registration success would arrive; the main window
        // pointer must stay the one already opened.
        window.slot_onUserRegistration(1, "Registration Successful", "bob", "pw", "h");
        EXPECT_EQ(window.mainWindow, first);
        // A click on the picture leaves the window as it is.
        window.show();
        // Point (50, 50) lies left of the form, which starts at x 300, so the click falls on the
        // picture alone.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(50, 50));
        EXPECT_TRUE(window.isVisible());
        delete first;
    }
    // Resets loggedIn on the shared controller so later tests start logged out.
    controller->loggedIn = false;
}

TEST_F(Windows, AddServerDialogConfirmedCancelledClosed) {
    struct Case {
        const char *what;
        std::function<void(QWidget *)> finish;
        QString added; // empty: nothing added
    };
    // added is compared exactly, so the spaces around " h:5070 " must reach the server box
    // untouched; confirming unchanged adds the hint "<server>" itself as a server.
    const std::vector<Case> cases = {
        {"confirmed unchanged", [](QWidget *d) { buttonWithText(d, "&Add Server")->click(); }, "<server>"},
        {"confirmed edited",
         [](QWidget *d) {
             d->findChild<QLineEdit *>()->setText(" h:5070 ");
             buttonWithText(d, "&Add Server")->click();
         },
         " h:5070 "},
        {"cancelled", [](QWidget *d) { buttonWithText(d, "&Cancel")->click(); }, ""},
        {"closed", [](QWidget *d) { d->close(); }, ""},
        {"escape", [](QWidget *d) { QTest::keyClick(d, Qt::Key_Escape); }, ""},
    };
    for (const Case &test : cases) {
        login window(controller);
        withModal([&] { window.slot_addHost(); },
                  [&](QWidget *dialog) {
                      EXPECT_EQ(dialog->windowTitle(), "Add server");
                      // Four children in creation order: the label, the edit holding the hint,
                      // then the two buttons on one line at y 70.
                      expectRows(childRows(dialog),
                                 {{"Server :", {10, 10, 70, 20}},
                                  {"<server>", {90, 10, 100, 20}},
                                  {"&Add Server", {10, 70, 100, 20}},
                                  {"&Cancel", {120, 70, 100, 20}}},
                                 test.what);
                      test.finish(dialog);
                  });
        // However the dialog ends, focus must come back to the user name field.
        EXPECT_EQ(window.focusWidget(), window.userEdit) << test.what << ": typing goes to the user name";
        if (test.added.isEmpty()) {
            EXPECT_EQ(window.serverBox->count(), 1) << test.what;
        } else {
            // A confirmed server is appended at index 1, behind the entry already there, while the
            // selection stays on index 0.
            ASSERT_EQ(window.serverBox->count(), 2) << test.what;
            EXPECT_EQ(window.serverBox->itemText(1), test.added) << test.what;
            EXPECT_EQ(window.serverBox->currentIndex(), 0) << test.what;
        }
    }
}

TEST_F(Windows, ToolBarDialogsEmitOnlyWhenConfirmed) {
    struct Dialog {
        void (UiTool::*open)();
        const char *title;
        std::vector<WidgetRow> widgets;
        QStringList emitted; // the signal's arguments when confirmed unchanged; empty: refused
        const char *confirm;
    };
    // Shared geometries of the two label and edit pairs; the Tool dialog has only the first pair
    // and so carries its buttons at y 40 instead of 70.
    const QRect first{10, 10, 70, 20}, firstEdit{90, 10, 100, 20}, second{10, 40, 70, 20}, secondEdit{90, 40, 100, 20};
    // emitted lists the hints a confirmed, untouched dialog sends; Tool has none because its hint
    // "<use this ip>" is refused, as the media address test below also requires.
    const std::vector<Dialog> dialogs = {
        {&UiTool::slot_newCon, "Start Multicast Server",
         {{"Groupname :", first}, {"<groupname>", firstEdit}, {"Server :", second}, {"<server>", secondEdit},
          {"&Start Multicast", {10, 70, 100, 20}}, {"&Cancel", {120, 70, 100, 20}}},
         {"<groupname>", "<server>"}, "&Start Multicast"},
        {&UiTool::slot_joinCon, "Join Multicast Server",
         {{"Groupname :", first}, {"<groupname>", firstEdit}, {"Server :", second}, {"<server>", secondEdit},
          {"&Join Multicast", {10, 70, 100, 20}}, {"&Cancel", {120, 70, 100, 20}}},
         {"<groupname>", "<server>"}, "&Join Multicast"},
        {&UiTool::slot_adduser, "Add user",
         {{"Username :", first}, {"<name>", firstEdit}, {"Server :", second}, {"<server>", secondEdit},
          {"&Add User", {10, 70, 100, 20}}, {"&Cancel", {120, 70, 100, 20}}},
         {"<name>", "<server>"}, "&Add User"},
        {&UiTool::slot_deluser, "Delete user",
         {{"Username :", first}, {"<name to delete>", firstEdit}, {"Server :", second}, {"<server>", secondEdit},
          {"&Delete User", {10, 70, 100, 20}}, {"&Cancel", {120, 70, 100, 20}}},
         {"<name to delete>", "<server>"}, "&Delete User"},
        {&UiTool::slot_tool, "Tool",
         {{"My IP :", first}, {"<use this ip>", firstEdit}, {"&Use Ip", {10, 40, 100, 20}},
          {"&Cancel", {120, 40, 100, 20}}},
         {}, "&Use Ip"},
    };
    UiTool tool;
    // Four endings per dialog; only confirm may emit, and only for the dialogs whose hints are
    // accepted.
    const std::vector<std::pair<const char *, std::function<void(QWidget *, const char *)>>> endings = {
        {"cancel", [](QWidget *d, const char *) { buttonWithText(d, "&Cancel")->click(); }},
        {"close", [](QWidget *d, const char *) { d->close(); }},
        {"escape", [](QWidget *d, const char *) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"confirm",
         [](QWidget *d, const char *confirm) {
             buttonWithText(d, confirm)->click();
             // A refused confirmation leaves the dialog visible, so it is cancelled to let the
             // modal dialog close.
             if (d->isVisible()) // refused: the dialog stays until cancelled
                 buttonWithText(d, "&Cancel")->click();
         }},
    };
    for (const Dialog &dialog : dialogs) {
        for (const auto &[ending, finish] : endings) {
            QList<QVariantList> emitted;
            // All five signals feed one list, so any emission at all after cancel, close or
            // escape, or more than one after confirm, fails the checks below.
            QMetaObject::Connection watch[5] = {
                QObject::connect(&tool, &UiTool::signal_newCon, [&](QString a, QString b) { emitted.append({a, b}); }),
                QObject::connect(&tool, &UiTool::signal_joinCon, [&](QString a, QString b) { emitted.append({a, b}); }),
                QObject::connect(&tool, &UiTool::signal_adduser, [&](QString a, QString b) { emitted.append({a, b}); }),
                QObject::connect(&tool, &UiTool::signal_deluser, [&](QString a, QString b) { emitted.append({a, b}); }),
                QObject::connect(&tool, &UiTool::signal_tool, [&](QString a) { emitted.append({a}); }),
            };
            withModal([&] { (tool.*dialog.open)(); },
                      [&](QWidget *shown) {
                          EXPECT_EQ(shown->windowTitle(), dialog.title);
                          expectRows(childRows(shown), dialog.widgets, dialog.title);
                          finish(shown, dialog.confirm);
                      });
            // The same tool object is reused for every run while emitted goes out of scope each
            // time, so the connections must be dropped here or later emissions would append to a
            // dead list.
            for (auto &c : watch)
                QObject::disconnect(c);
            // Only the confirm ending of an accepting dialog expects exactly one emission,
            // carrying the hints unchanged.
            if (std::string(ending) == "confirm" && !dialog.emitted.isEmpty()) {
                ASSERT_EQ(emitted.size(), 1) << dialog.title;
                QStringList args;
                for (const QVariant &v : emitted[0])
                    args << v.toString();
                EXPECT_EQ(args, dialog.emitted) << dialog.title;
            } else {
                EXPECT_TRUE(emitted.isEmpty()) << dialog.title << " " << ending;
            }
        }
    }
}

// Every dialog that asks for texts, as a person meets it: opened, typed
// into wherever the keyboard is, confirmed with Return. What is stored or
// emitted is exactly what was typed; confirmed untouched, the hints.
TEST_F(Windows, DialogsTypedIntoAsAPersonWould) {
    struct Dialog {
        const char *title;
        std::function<void(login &, UiTool &)> open;
        // hints is what a confirmed, untouched dialog must store or emit; typed holds one text per
        // line edit, in field order.
        QStringList hints;   // confirmed untouched; empty: the hint is refused
        QStringList typed;
    };
    const QStringList group{"team", "127.0.0.1:5170"}, contact{"ann", "127.0.0.1:5170"};
    const std::vector<Dialog> dialogs = {
        {"Add server", [](login &w, UiTool &) { w.slot_addHost(); }, {"<server>"}, {"127.0.0.1:5170"}},
        {"Add user", [](login &, UiTool &t) { t.slot_adduser(); }, {"<name>", "<server>"}, contact},
        {"Delete user", [](login &, UiTool &t) { t.slot_deluser(); }, {"<name to delete>", "<server>"}, contact},
        {"Start Multicast Server", [](login &, UiTool &t) { t.slot_newCon(); }, {"<groupname>", "<server>"}, group},
        {"Join Multicast Server", [](login &, UiTool &t) { t.slot_joinCon(); }, {"<groupname>", "<server>"}, group},
        {"Tool", [](login &, UiTool &t) { t.slot_tool(); }, {}, {"127.0.0.1"}},
    };
    // The widget that has the keyboard: where a person's keys go.
    const auto keyboard = [](QWidget *dialog) -> QWidget * {
        // Falls back to the dialog itself when focus is elsewhere, so keys still go somewhere
        // after the failed expectation is recorded.
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && dialog->isAncestorOf(focus)) << "the keyboard is not in the dialog";
        return focus && dialog->isAncestorOf(focus) ? focus : dialog;
    };
    // Untouched confirms the hints; TypedWithTab starts in the first field and moves on with Tab;
    // ClickedIntoEachField clicks each edit at (40, 10) before typing into it.
    enum class Way { Untouched, TypedWithTab, ClickedIntoEachField };
    for (const Dialog &dialog : dialogs) {
        for (Way way : {Way::Untouched, Way::TypedWithTab, Way::ClickedIntoEachField}) {
            SCOPED_TRACE(std::string(dialog.title) + " way " + std::to_string(int(way)));
            // A fresh login window and tool per combination, so the server box count and the
            // signal connections start from nothing each time.
            login window(controller);
            UiTool tool;
            QList<QStringList> received;
            const auto two = [&](QString a, QString b) { received.append({a, b}); };
            QObject::connect(&tool, &UiTool::signal_adduser, two);
            QObject::connect(&tool, &UiTool::signal_deluser, two);
            QObject::connect(&tool, &UiTool::signal_newCon, two);
            QObject::connect(&tool, &UiTool::signal_joinCon, two);
            QObject::connect(&tool, &UiTool::signal_tool, [&](QString a) { received.append({a}); });
            bool refusedInside = false;
            withModal([&] { dialog.open(window, tool); },
                      [&](QWidget *shown) {
                          EXPECT_EQ(shown->windowTitle(), dialog.title);
                          // A person starts typing once the dialog is up.
                          EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
                          const QList<QLineEdit *> edits = shown->findChildren<QLineEdit *>();
                          ASSERT_EQ(edits.size(), dialog.typed.size());
                          // It opens with the first hint selected, under the keyboard.
                          EXPECT_EQ(keyboard(shown), edits[0]);
                          // The whole first hint is selected, so typing replaces it rather than
                          // adding to it; the expected values hold the typed text alone.
                          EXPECT_EQ(edits[0]->selectedText(), edits[0]->text());
                          for (int i = 0; way != Way::Untouched && i < edits.size(); ++i) {
                              if (way == Way::ClickedIntoEachField)
                                  QTest::mouseClick(edits[i], Qt::LeftButton, {}, QPoint(40, 10));
                              else if (i > 0)
                                  QTest::keyClick(keyboard(shown), Qt::Key_Tab);
                              EXPECT_EQ(keyboard(shown), edits[i]) << "field " << i;
                              QTest::keyClicks(keyboard(shown), dialog.typed[i]);
                          }
                          // Return confirms; a closed dialog means the text was taken and nothing
                          // more happens inside.
                          QTest::keyClick(keyboard(shown), Qt::Key_Return);
                          if (!shown->isVisible())
                              return;
                          // Refused: the reason shows inside the dialog.
                          for (QLabel *label : shown->findChildren<QLabel *>())
                              if (label->isVisible() && label->text().contains("stays as it was"))
                                  refusedInside = shown->rect().contains(label->geometry());
                          buttonWithText(shown, "&Cancel")->click();
                      });
            // Add server emits no signal, so a new server box entry at index 1 is recorded as one
            // received entry to compare like the tool signals.
            if (std::string(dialog.title) == "Add server" && window.serverBox->count() == 2)
                received.append({window.serverBox->itemText(1)});
            // Untouched expects the hints, any typing expects the typed texts; Tool has no
            // accepted hint, so its untouched run must be refused inside the dialog.
            const QStringList expected = way == Way::Untouched ? dialog.hints : dialog.typed;
            if (expected.isEmpty()) {
                EXPECT_TRUE(received.isEmpty());
                EXPECT_TRUE(refusedInside) << "the reason is not shown inside the dialog";
            } else {
                ASSERT_EQ(received.size(), 1);
                EXPECT_EQ(received[0], expected);
            }
        }
    }
}

TEST_F(Windows, ToolDialogTakesOnlyAnEmptyOrDottedMediaAddress) {
    struct Case {
        QString typed;
        bool taken;
    };
    // Taken: empty, and ordinary dotted addresses. Refused: the hint itself, a value followed by a
    // second SDP line, a leading space, a part above 255, three parts, the short form 127.1, a
    // leading zero, the all-zero address, a multicast address and a host name.
    const std::vector<Case> cases = {
        {"", true},
        {"192.168.0.10", true},
        {"127.0.0.1", true},
        {"<use this ip>", false},
        {"10.0.0.1\r\nm=video 9 RTP/AVP 0", false},
        {" 10.0.0.1", false},
        {"10.0.0.256", false},
        {"10.0.0", false},
        {"127.1", false},
        {"010.0.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.1", false},
        {"host.example", false},
    };
    // One tool serves every case; each case gets its own spy, so counts never carry over.
    UiTool tool;
    for (const Case &test : cases) {
        QSignalSpy emitted(&tool, &UiTool::signal_tool);
        bool stayedOpen = false;
        QString reason;
        withModal([&] { tool.slot_tool(); },
                  [&](QWidget *dialog) {
                      dialog->findChild<QLineEdit *>()->setText(test.typed);
                      buttonWithText(dialog, "&Use Ip")->click();
                      // Read right after the click: a refused address keeps the dialog up.
                      stayedOpen = dialog->isVisible();
                      if (!stayedOpen)
                          return;
                      // The reason is any visible label other than the field's own label; the last
                      // one found wins.
                      for (QLabel *label : dialog->findChildren<QLabel *>())
                          if (label->text() != "My IP :" && label->isVisible())
                              reason = label->text();
                      buttonWithText(dialog, "&Cancel")->click();
                  });
        if (test.taken) {
            EXPECT_FALSE(stayedOpen) << test.typed.toStdString();
            ASSERT_EQ(emitted.count(), 1) << test.typed.toStdString();
            EXPECT_EQ(emitted[0][0].toString(), test.typed);
        } else {
            EXPECT_TRUE(stayedOpen) << test.typed.toStdString();
            EXPECT_TRUE(reason.contains("stays as it was")) << test.typed.toStdString() << ": " << reason.toStdString();
            // A refused address must leave the current one as it was, so no signal at all may be
            // sent.
            EXPECT_EQ(emitted.count(), 0) << test.typed.toStdString() << ": the address must stay";
        }
    }
}

TEST_F(Windows, ToolBarButtonsAndIcons) {
    UiTool tool;
    // Five flat buttons, 20 by 20, at a 30 pixel pitch from x 0; they show icons only, and a null
    // icon means its file could not be loaded.
    const std::vector<std::pair<QPushButton *, QRect>> buttons = {
        {tool.newConButton, {0, 0, 20, 20}},   {tool.joinConButton, {30, 0, 20, 20}},
        {tool.addUserButton, {60, 0, 20, 20}}, {tool.delUserButton, {90, 0, 20, 20}},
        {tool.toolButton, {120, 0, 20, 20}},
    };
    for (auto [button, geometry] : buttons) {
        EXPECT_EQ(button->geometry(), geometry);
        EXPECT_TRUE(button->isFlat());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_FALSE(button->icon().isNull()) << "icon file missing for the button at x " << geometry.x();
    }
}

TEST_F(Windows, ContactRowTextsIconsAndMenu) {
    QWidget parent;
    // The row is built with a parent widget; its 350 by 25 size is the width and height the main
    // window lays its rows out with.
    UiUser row(&parent, "bob", "h:5060");
    EXPECT_EQ(row.size(), QSize(350, 25));
    EXPECT_FALSE(row.online);
    // The ampersand makes the first letter of the name the button's keyboard mnemonic.
    EXPECT_EQ(row.nameButton->text(), "&bob");
    EXPECT_EQ(row.nameButton->geometry(), QRect(50, 5, 200, 16));
    const std::vector<std::pair<QPushButton *, QRect>> icons = {
        {row.presenceIconButton, {10, 5, 16, 16}}, {row.callIconButton, {280, 5, 16, 16}},
        {row.chatIconButton, {300, 5, 16, 16}},    {row.conferenceIconButton, {320, 5, 16, 16}},
    };
    for (auto [button, geometry] : icons) {
        EXPECT_EQ(button->geometry(), geometry);
        EXPECT_TRUE(button->isFlat());
    }
    QStringList menu;
    for (QAction *action : row.contextMenu->actions())
        menu << action->text();
    // The context menu holds these four entries in this order; the two multicast actions exist on
    // the row but are not among them.
    EXPECT_EQ(menu, QStringList({"Send a Message to bob", "Call bob", "Refer bob", "Block bob"}));
    EXPECT_EQ(row.createMulticastAction->text(), "Create Multicast Group");
    EXPECT_EQ(row.joinMulticastAction->text(), "Join Multicast Group");

    // Each state shows its own pictures, whichever came before.
    const auto picture = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    const auto file = [](const char *name) {
        // Both sides end in the same premultiplied format so the comparison looks at pixels and
        // not at differing image formats.
        return QIcon(resourcePath(name)).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // The sequence true, true, false, true covers a repeated state, a change down and a change
    // back up.
    for (bool online : {true, true, false, true}) {
        row.setOnline(online);
        EXPECT_EQ(row.online, online);
        // Picture sets are listed in the same order as the buttons below, so index i pairs each
        // button with its own files.
        const UiUser::Pictures *pictures[] = {&UiUser::presencePictures, &UiUser::callPictures, &UiUser::chatPictures,
                                              &UiUser::conferencePictures};
        QPushButton *buttons[] = {row.presenceIconButton, row.callIconButton, row.chatIconButton,
                                  row.conferenceIconButton};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(picture(buttons[i]->icon()).convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      file(online ? pictures[i]->onlineFile : pictures[i]->offlineFile))
                << "button " << i << " online " << online;
    }

    // Clicks and menu entries emit (name, server) once each; block does nothing.
    QSignalSpy calls(&row, &UiUser::signal_onCall);
    QSignalSpy messages(&row, &UiUser::signal_onMessage);
    QSignalSpy refers(&row, &UiUser::signal_onRefer);
    // Offline on purpose: the clicks below must still emit while the contact is offline.
    row.setOnline(false);
    row.callIconButton->click();
    row.chatIconButton->click();
    row.conferenceIconButton->click();
    row.presenceIconButton->click();
    row.callAction->trigger();
    row.blockAction->trigger();
    // Two calls, from the call icon and the Call menu entry; the first carries the row's name and
    // server.
    ASSERT_EQ(calls.count(), 2);
    EXPECT_EQ(calls[0], QVariantList({"bob", "h:5060"}));
    EXPECT_EQ(messages.count(), 1);
    EXPECT_EQ(refers.count(), 1);
}

TEST_F(Windows, ContactRowRightPressOpensTheMenuLeftPressDoesNothing) {
    QWidget parent;
    UiUser row(&parent, "bob", "h");
    parent.show();
    bool menuShown = false;
    // Fires 50 ms after the press, while the menu is up, records whether it is visible and closes
    // it.
    QTimer::singleShot(50, [&] {
        menuShown = row.contextMenu->isVisible();
        row.contextMenu->close();
    });
    // A right press on the name button must open the row's menu.
    QTest::mousePress(row.nameButton, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(menuShown);
    // A left press on the row itself must leave the menu closed.
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(100, 2));
    EXPECT_FALSE(row.contextMenu->isVisible());
}

TEST_F(Windows, MainWindowFrameMenusAndRows) {
    // Contacts are added before the window is built, so it creates one row per contact from the
    // controller's list.
    controller->addContact("ann", "h1");
    controller->addContact("bob", "h2:5060");
    ::screen window(controller, "alice", "pw", "h");
    EXPECT_EQ(window.windowTitle(), "Quor - alice");
    EXPECT_EQ(window.size(), QSize(350, 600));
    // Equal minimum and maximum sizes make the window fixed at 350 by 600.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    // Fixed size: nothing to maximize.
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(window.centralArea->size(), QSize(350, 600));
    // The background is set through a style sheet that names resources/screen.png.
    EXPECT_TRUE(window.centralArea->styleSheet().contains("resources/screen.png"));
    EXPECT_EQ(window.tool->geometry(), QRect(200, 140, 150, 30));
    EXPECT_FALSE(window.windowIcon().isNull());

    QStringList menus;
    for (QAction *menu : window.menuBar()->actions()) {
        QStringList entries;
        for (QAction *action : menu->menu()->actions())
            entries << (action->isSeparator() ? "-" : action->text());
        menus << menu->text() + ": " + entries.join(", ");
    }
    EXPECT_EQ(menus, QStringList({"File: Log Off, -, Exit",
                                  "Multicast: Create Multicast Group, Join Multicast Group, Start Multicast Server"}));

    ASSERT_EQ(window.userButtons.size(), 2u);
    // Rows start at y 180 and follow at a 30 pixel pitch, each the full 350 width and 25 high.
    EXPECT_EQ(window.userButtons[0]->geometry(), QRect(0, 180, 350, 25));
    EXPECT_EQ(window.userButtons[1]->geometry(), QRect(0, 210, 350, 25));
    EXPECT_EQ(window.userButtons[1]->contactServer, "h2:5060");
    // Takes the contacts back out of the shared controller so later tests see an empty list.
    controller->removeContact("ann", "h1");
    controller->removeContact("bob", "h2:5060");
}

TEST_F(Windows, MenuGroupEntriesOpenTheToolBarDialogs) {
    ::screen window(controller, "alice", "pw", "h");
    for (const char *entry : {"Create Multicast Group", "Join Multicast Group"}) {
        QAction *action = nullptr;
        // Searches every menu; should an entry text appear twice, the last match wins.
        for (QAction *menu : window.menuBar()->actions())
            for (QAction *candidate : menu->menu()->actions())
                if (candidate->text() == entry)
                    action = candidate;
        ASSERT_NE(action, nullptr) << entry;
        QString title;
        withModal([&] { action->trigger(); },
                  [&](QWidget *dialog) {
                      title = dialog->windowTitle();
                      buttonWithText(dialog, "&Cancel")->click();
                  });
        EXPECT_EQ(title, std::string(entry) == "Create Multicast Group" ? "Start Multicast Server"
                                                                          : "Join Multicast Server");
    }
}

TEST_F(Windows, PresenceMatchesABareHostAndHostWithPortZero) {
    // Reports name the server as host:port, port 0 when the URI has none.
    struct Case {
        const char *stored;
        const char *reported;
        bool matches;
    };
    // A bare host and the same host with port 0 count as one server; an explicit port must match
    // exactly, and a different host never matches.
    const std::vector<Case> cases = {
        {"example.com", "example.com:0", true},
        {"example.com", "example.com", true},
        {"example.com:0", "example.com", true},
        {"example.com:5060", "example.com:5060", true},
        {"example.com:5060", "example.com:0", false},
        {"example.com", "example.com:5060", false},
        {"example.com", "example.org:0", false},
    };
    for (const Case &test : cases) {
        controller->addContact("bob", test.stored);
        ::screen window(controller, "alice", "pw", "h");
        // Called the way the SIP side calls it; the short wait and processEvents let anything that
        // waits on the event loop be delivered before the row is read.
        window.onUserSubscription("bob", test.reported, true); // as the SIP side calls it
        QTest::qWait(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.userButtons[0]->online, test.matches) << test.stored << " / " << test.reported;
        // The online sound exists only when a report matched a row.
        EXPECT_EQ(window.onlineSound != nullptr, test.matches) << test.stored << " / " << test.reported;
        if (test.matches) {
            EXPECT_EQ(window.onlineSound->resource(), "resources/online.wav");
            // One loop: the online sound plays once per report.
            EXPECT_EQ(window.onlineSound->loops(), 1);
            EXPECT_TRUE(window.onlineSound->playing());
        }
        controller->removeContact("bob", test.stored);
    }
}

TEST_F(Windows, PresenceReportsReorderTheRows) {
    for (const char *user : {"a", "b", "c"})
        controller->addContact(user, "h");
    ::screen window(controller, "alice", "pw", "h");
    const auto tops = [&] {
        QString result;
        for (UiUser *row : window.userButtons)
            result += QString("%1%2@%3 ").arg(row->contactName, row->online ? "+" : "").arg(row->y());
        return result.trimmed();
    };
    // c at 240 goes online and swaps with a at 180. b going online then finds no offline row above
    // it and stays. c going offline swaps with b, the online row below it. An unknown contact
    // changes nothing.
    window.slot_onUserSubcription("c", "h:0", true);
    EXPECT_EQ(tops(), "a@240 b@210 c+@180");
    window.slot_onUserSubcription("b", "h", true);
    EXPECT_EQ(tops(), "a@240 b+@210 c+@180");
    window.slot_onUserSubcription("c", "h", false);
    EXPECT_EQ(tops(), "a@240 b+@180 c@210");
    window.slot_onUserSubcription("nobody", "h", true);
    EXPECT_EQ(tops(), "a@240 b+@180 c@210");

    // A rebuild after an added or deleted contact keeps the presence shown,
    // and the online rows above the offline ones.
    window.on_adduser("d", "h");
    EXPECT_EQ(tops(), "a@210 b+@180 c@240 d@270");
    window.on_deluser("a", "h");
    EXPECT_EQ(tops(), "b+@180 c@210 d@240");
    window.on_deluser("nobody", "h");
    EXPECT_EQ(tops(), "b+@180 c@210 d@240");
    window.on_deluser("b", "h");
    EXPECT_EQ(tops(), "c@180 d@210");
    for (const char *user : {"c", "d"})
        controller->removeContact(user, "h");
}

TEST_F(Windows, StartMulticastServerFailureIsShown) {
    ::screen window(controller, "alice", "pw", "h");
    qputenv("QUOR_CONFERENCE_SERVER", "/nonexistent/conference-server");
    QString title, text;
    // Captured before the slot runs so the printed line lands in the capture; GetCapturedStderr
    // below ends the capture.
    testing::internal::CaptureStderr();
    withModal([&] { window.slot_createServer(); },
              [&](QWidget *box) {
                  title = box->windowTitle();
                  if (auto *message = qobject_cast<QMessageBox *>(box))
                      text = message->text();
                  QTest::keyClick(box, Qt::Key_Return);
              });
    const std::string errors = testing::internal::GetCapturedStderr();
    // Unset again so later tests start the default conferencing program.
    qunsetenv("QUOR_CONFERENCE_SERVER");
    EXPECT_EQ(title, "Start Multicast Server");
    EXPECT_TRUE(text.contains("could not be started") && text.contains("/nonexistent/conference-server"))
        << text.toStdString();
    EXPECT_NE(errors.find("Cannot start the conferencing server /nonexistent/conference-server\n"), std::string::npos)
        << errors;
    // After the message box is dismissed the main window must still take input.
    EXPECT_TRUE(window.isEnabled());
}

TEST_F(Windows, StartMulticastServerStartsTheConfiguredProgramWithoutOurSockets) {
    ::screen window(controller, "alice", "pw", "h");
    // A socket opened the way the SIP stack opens its own: inheritable.
    const int socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socketFd, 0);
    // The process id in the name keeps runs in parallel from sharing a marker.
    const QString marker = QDir::temp().filePath(QString("quor-conference-%1").arg(QCoreApplication::applicationPid()));
    QFile::remove(marker);
    const QString script = marker + ".sh";
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script writes "inherited" or "alone" to a .part file and then renames it, so the
        // marker appears only once its text is complete and the wait below never reads half a
        // file.
        file.write(QString("#!/bin/sh\nif [ -e /proc/$$/fd/%1 ]; then echo inherited; else echo alone; fi > '%2.part'\n"
                           "mv '%2.part' '%2'\n")
                       .arg(socketFd)
                       .arg(marker)
                       .toUtf8());
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("QUOR_CONFERENCE_SERVER", script.toLocal8Bit());
    window.slot_createServer();
    qunsetenv("QUOR_CONFERENCE_SERVER");
    ::close(socketFd);
    EXPECT_TRUE(windowtest::waitUntil([&] { return QFile::exists(marker); }));
    QFile result(marker);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    // "alone" means the program started without this process's socket.
    EXPECT_EQ(result.readAll().trimmed().toStdString(), "alone");
    QFile::remove(marker);
    QFile::remove(script);
}

} // namespace
