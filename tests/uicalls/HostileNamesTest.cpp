// Hostile names from peers and from the user: each one in a MESSAGE and an
// INVITE from a bare SIP peer to a logged-in phone, and added as a contact
// through the tool bar's "Add user" dialog. What every window title, dialog
// title, chat and status line and contact row shows, while the SIP side
// and the contact list keep the name as it came.
#include "Desk.h"
#include "Mnemonics.h"
#include "QtPrinting.h"
#include "RawSipPeer.h"
#include "windows/UiTool.h"
#include "windows/login.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <thread>

namespace {

struct HostileName {
    const char *what;
    QString name;       // as the peer sends it or the user types it
    QString shown;      // in chat and status lines and the row's tool tip
    QString title;      // in window titles and the row's menu entries
    QString underlined; // the row's mnemonic; empty: none
    bool cutInRow;      // the row shows its start and "…"
    bool overSip;       // a SIP address can carry it
};

const QString longName = QString("w").repeated(255);

const HostileName hostileNames[] = {
    {"override first", "\u202Eecila", "\\u202Eecila", "\\u202Eecila", "\\", false, true},
    {"override inside, popped", "al\u202Eic\u202Ce", "al\\u202Eic\\u202Ce", "al\\u202Eic\\u202Ce", "a", false, true},
    {"isolates around", "\u2066bob\u2069", "\\u2066bob\\u2069", "\\u2066bob\\u2069", "\\", false, true},
    {"marks around", "\u200Fmark\u200E", "\\u200Fmark\\u200E", "\\u200Fmark\\u200E", "\\", false, true},
    {"ampersand inside", "AT&T", "AT&T", "AT&T", "A", false, true},
    {"ampersands everywhere", "&&x&", "&&x&", "&&x&", "", false, true},
    {"first character outside 16 bits", "\U0001F600emoji", "\U0001F600emoji", "\U0001F600emoji", "", false, true},
    {"NUL", QString::fromUtf8("nul\0name", 8), "nul\\u0000name", "nul\\u0000name", "n", false, false},
    {"255 characters", longName, longName, longName.left(31) + "\u2026", "w", true, true},
    {"title placeholder", "a[*]b", "a[*]b", "a[*]b", "a", false, false},
    {"markup", "<b>eve</b>", "<b>eve</b>", "<b>eve</b>", "<", false, false},
};

// What a window's title bar is given.
QString shownTitle(QWidget *window) { return window->windowHandle() ? window->windowHandle()->title() : QString(); }

// The text of a line with its line breaks, as the view shows it.
QStringList linesOf(QTextBrowser *view) {
    return shown(view->document()->lastBlock().text()).split(QChar(0x2028), Qt::SkipEmptyParts);
}

// Fills in the fields of the next modal dialog with `texts` and clicks
// its button `confirm`.
void fillNextDialog(const QStringList &texts, const QString &confirm) {
    QTimer::singleShot(0, [texts, confirm] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
        ASSERT_EQ(fields.size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i)
            fields.at(i)->setText(texts.at(i));
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == confirm)
                QTest::mouseClick(button, Qt::LeftButton);
    });
}

// The phone of "alice", logged in with a bare SIP peer as her registrar;
// the same peer sends her the hostile requests.
class HostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        registrar.join();
        ASSERT_TRUE(desk.registered);
    }

    // A request from `user` at the peer: the start line, then the headers
    // every request carries, then `rest`. Lines end in CR LF.
    std::string request(const std::string &method, const std::string &user, const std::string &rest) {
        const std::string id = "hostile-" + std::to_string(++counter);
        const std::string agent = "127.0.0.1:" + std::to_string(controller.userAgent.sipPort());
        std::string text = method + " sip:alice@" + agent + " SIP/2.0\nVia: SIP/2.0/UDP " + server.toStdString() +
                           ";rport;branch=z9hG4bK" + id + "\nMax-Forwards: 70\nFrom: <sip:" + user + "@" +
                           server.toStdString() + ">;tag=" + id + "\nTo: <sip:alice@" + agent + ">\nCall-ID: " + id +
                           "\nCSeq: 1 " + method + "\nContact: <sip:" + user + "@" + server.toStdString() + ">\n" +
                           rest;
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
            text.replace(at, 1, "\r\n");
        return text;
    }

    static std::string withBody(const char *type, const std::string &body) {
        return std::string("Content-Type: ") + type + "\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
    }

    void send(const std::string &text) { peer.sendTo(controller.userAgent.sipPort(), text); }

    void acknowledge(const std::string &invite, const std::string &response) {
        send("ACK sip:alice@127.0.0.1:" + std::to_string(controller.userAgent.sipPort()) + " SIP/2.0\r\nVia: " +
             rawsip::header(invite, "Via") + "\r\nMax-Forwards: 70\r\nFrom: " + rawsip::header(invite, "From") +
             "\r\nTo: " + rawsip::header(response, "To") + "\r\nCall-ID: " + rawsip::header(invite, "Call-ID") +
             "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
    }

    // Adds a contact the way a person does: the tool bar's "Add user"
    // dialog, both fields filled in, then "Add User".
    void addThroughDialog(const QString &name) {
        fillNextDialog({name, server}, "&Add User");
        QTest::mouseClick(window->tool->addUserButton, Qt::LeftButton);
    }

    rawsip::Peer peer;
    const QString server = QString("127.0.0.1:%1").arg(peer.port());
    // Answers the REGISTER while the phone logs in, then is done.
    std::thread registrar{[this] {
        const std::string request =
            peer.waitFor([](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); });
        peer.reply(rawsip::responseTo(request, 200, "OK",
                                      "Contact: " + rawsip::header(request, "Contact") + ";expires=100\r\n"));
    }};
    Desk desk{"alice", "alicepw", {}, server};
    AppController &controller = desk.controller;
    const std::unique_ptr<screen> &window = desk.window;
    int counter = 0;
};

TEST_F(HostileNames, MessageFromEachNameShowsItInTitleChatAndStatusLines) {
    window->currentGroup = "crew@127.0.0.1:9"; // a group to invite each peer to
    for (const HostileName &c : hostileNames) {
        if (!c.overSip)
            continue;
        SCOPED_TRACE(c.what);
        const std::string message = request("MESSAGE", c.name.toStdString(), withBody("text/plain", "hello"));
        send(message);
        EXPECT_EQ(rawsip::statusCode(peer.response(rawsip::header(message, "Call-ID"))), 200);
        const QString key = rules::peerKey(c.name, server);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->userScreens.contains(key); }, 5000));
        UiUserScreen *chat = window->userScreens.value(key);
        EXPECT_EQ(chat->peerUser, c.name);
        EXPECT_EQ(shownTitle(chat), c.title);
        EXPECT_EQ(linesOf(chat->chatView), (QStringList{c.shown + " says :", "hello"}));
        QTest::mouseClick(chat->inviteButton, Qt::LeftButton);
        EXPECT_EQ(lastLine(chat->statusView), "Inviting " + c.shown + "...");
        chat->close();
    }
}

TEST_F(HostileNames, CallFromEachNameShowsItInTheDialogTitle) {
    const std::string offer = "v=0\no=caller 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                              "m=audio 24000 RTP/AVP 100\na=rtpmap:100 SPEEX/16000\n";
    for (const HostileName &c : hostileNames) {
        if (!c.overSip)
            continue;
        SCOPED_TRACE(c.what);
        const std::string invite = request("INVITE", c.name.toStdString(), withBody("application/sdp", offer));
        send(invite);
        const QString key = rules::peerKey(c.name, server);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->incomingCalls.contains(key); }, 5000));
        IncomingCall *dialog = window->incomingCalls.value(key);
        EXPECT_EQ(dialog->callerUser, c.name);
        EXPECT_EQ(shownTitle(dialog), "Incoming call from " + c.title);
        QTest::mouseClick(dialog->denyButton, Qt::LeftButton);
        const std::string refusal = peer.response(rawsip::header(invite, "Call-ID"), 480);
        EXPECT_FALSE(refusal.empty());
        acknowledge(invite, refusal);
    }
}

TEST_F(HostileNames, ContactAddedUnderEachNameShowsItInItsRow) {
    for (const HostileName &c : hostileNames) {
        SCOPED_TRACE(c.what);
        addThroughDialog(c.name);
        const int index = controller.contactList->size() - 1;
        ASSERT_EQ(index + 1, static_cast<int>(window->userButtons.size()));
        EXPECT_EQ(QString::fromStdString(controller.contactList->getContact(index).user), c.name);
        const UiUser *row = window->userButtons.back();
        EXPECT_EQ(row->contactName, c.name);

        const DrawnLabel drawn = drawnLabel(row->nameButton->text());
        EXPECT_EQ(drawn.underlined, c.underlined);
        if (c.cutInRow) {
            EXPECT_TRUE(drawn.text.endsWith("\u2026")) << drawn.text.toStdString();
            EXPECT_TRUE(c.shown.startsWith(drawn.text.chopped(1))) << drawn.text.toStdString();
        } else {
            EXPECT_EQ(drawn.text, c.shown);
        }
        // The whole of what it draws lies inside the button's label area.
        QStyleOptionButton option;
        option.initFrom(row->nameButton);
        option.features = QStyleOptionButton::Flat;
        const QRect label =
            row->nameButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option, row->nameButton);
        EXPECT_LE(row->nameButton->fontMetrics().horizontalAdvance(drawn.text), label.width());

        // The tool tip holds the whole name, as text whatever it holds.
        QTextDocument tip;
        tip.setHtml(row->nameButton->toolTip());
        EXPECT_TRUE(Qt::mightBeRichText(row->nameButton->toolTip()));
        EXPECT_EQ(tip.toPlainText(), c.shown);

        for (const auto &[action, words] : {std::pair{row->messageAction, "Send a Message to "},
                                            std::pair{row->callAction, "Call "}, std::pair{row->referAction, "Refer "},
                                            std::pair{row->blockAction, "Block "}}) {
            EXPECT_EQ(drawnLabel(action->text()).text, words + c.title);
            EXPECT_EQ(QKeySequence::mnemonic(action->text()), QKeySequence());
        }

        // The chat window the row opens.
        QTest::mouseClick(row->chatIconButton, Qt::LeftButton);
        UiUserScreen *chat = window->userScreens.value(rules::peerKey(c.name, server));
        ASSERT_TRUE(chat);
        EXPECT_EQ(shownTitle(chat), c.title);
        chat->close();
    }
}

// Any user of the directory may add a server that every login window then
// lists: it shows written out, and the login goes to it as it was stored.
// The user's own name shows in the main window's title as a peer's would.
TEST_F(HostileNames, LoginServerAndOwnNameShowWrittenOutAndAreUsedAsStored) {
    const QString stored = "\u202E0705:1.0.0.721";
    login form(&controller);
    fillNextDialog({stored}, "&Add Server");
    form.slot_addHost();
    const int added = form.serverBox->count() - 1;
    EXPECT_EQ(form.serverBox->itemText(added), QString("\\u202E0705:1.0.0.721"));
    form.serverBox->setCurrentIndex(added);
    QSignalSpy reports(&form, &login::signal_onUserRegistration);
    form.userEdit->setText("\u202Eecila"); // no password: the main window opens at once
    QTest::keyClick(form.userEdit, Qt::Key_Return);
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(2).toString(), "\u202Eecila");
    EXPECT_EQ(reports.at(0).at(4).toString(), stored);
    ASSERT_TRUE(form.mainWindow);
    EXPECT_EQ(shownTitle(form.mainWindow), "Quor - \\u202Eecila");
    delete form.mainWindow;
}

} // namespace
