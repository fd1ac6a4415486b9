// The main window against real peers and a real registrar: replies to
// peers whose address of record carries no port (linphonec's, and a sipp
// peer's), every answered message shown in order while the user closes and
// opens the peer's window, and a registration the registrar loses.
#include "Desk.h"
#include "InteropPeers.h"
#include "KamailioInstance.h"
#include "QtPrinting.h"
#include "RawSipPeer.h"
#include "SippRunner.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <thread>
#include <memory>

using namespace std::chrono_literals;

namespace {

const char *const phoneUser = "user33";
const char *const linphoneUser = "user34";
const char *const sippUser = "user35";
const char *const peerHost = "127.0.0.1"; // a peer's server as a person types it

// The peer's messages a window shows, in the order shown.
QStringList peerMessages(UiUserScreen *window) {
    QStringList texts;
    for (QTextBlock block = window->chatView->document()->begin(); block.isValid(); block = block.next()) {
        const QStringList lines = shown(block.text()).split(QChar(0x2028), Qt::SkipEmptyParts);
        if (lines.size() == 2 && lines.first() == window->peerUser + " says :")
            texts << lines.last().trimmed(); // sipp ends its body with a line end
    }
    return texts;
}

// What "xdotool windowclose" does: another X client destroys the window.
// False when the X server refused.
bool destroyFromAnotherClient(QWidget *window) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_generic_error_t *error = xcb_connection_has_error(connection)
        ? nullptr
        : xcb_request_check(connection,
                            xcb_destroy_window_checked(connection, static_cast<xcb_window_t>(window->winId())));
    const bool destroyed = !xcb_connection_has_error(connection) && !error;
    free(error);
    xcb_disconnect(connection);
    return destroyed;
}

QStringList numbered(int count) {
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << QString("m%1").arg(i);
    return texts;
}

// linphonec registered as user34@127.0.0.1, an address without a port.
std::unique_ptr<interop::LinphonePeer> startLinphone() {
    return std::make_unique<interop::LinphonePeer>(
        std::vector<std::string>{"--user", linphoneUser, "--password", "secret"});
}

class ChatSip : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desk.registered); }

    UiUserScreen *windowOf(const QString &user) const {
        return desk.window->userScreens.value(rules::peerKey(user, peerHost));
    }

    // Types a reply into the peer's window and sends it with the button.
    void reply(const QString &user, const QString &text) {
        UiUserScreen *window = windowOf(user);
        ASSERT_TRUE(window);
        window->messageEdit->setText(text);
        QTest::mouseClick(window->sendButton, Qt::LeftButton);
    }

    // While `count` numbered messages from `user` arrive, the user closes the
    // peer's window and opens it again from the contacts, over and over:
    // every other time with the window's close button, else another X
    // client destroys the window (as "xdotool windowclose" does). Returns
    // what the windows showed until they closed, window after window.
    QStringList shownWhileClosingAndOpening(const QString &user, int count) {
        QStringList shown;
        auto openTotal = [&] {
            UiUserScreen *window = windowOf(user);
            return shown.size() + (window ? peerMessages(window).size() : 0);
        };
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (int closes = 0; openTotal() < count && std::chrono::steady_clock::now() < end;) {
            QTest::qWait(200);
            UiUserScreen *window = windowOf(user);
            if (!window) {
                desk.window->slot_message(user, peerHost);
                continue;
            }
            bool closed = false;
            QObject::connect(window, &UiUserScreen::signal_close, window, [&shown, &closed, window] {
                shown << peerMessages(window);
                closed = true;
            });
            if (++closes % 2) {
                window->close();
            } else if (!destroyFromAnotherClient(window)) {
                ADD_FAILURE() << "the X server did not destroy the window";
                break;
            }
            if (!settle([&] { return closed; }, 3000)) {
                ADD_FAILURE() << "a window gone from the screen still takes the messages";
                break;
            }
        }
        if (UiUserScreen *window = windowOf(user))
            shown << peerMessages(window);
        return shown;
    }

    Desk desk{phoneUser, "secret"};
};

TEST_F(ChatSip, ReplyToLinphoneWhoseAddressHasNoPortArrivesInOneWindow) {
    auto linphone = startLinphone();
    ASSERT_TRUE(linphone->started()) << "see " << linphone->scriptLog();
    linphone->send("chat sip:" + std::string(phoneUser) + "@" + registrarServer().toStdString() + " hello phone");
    ASSERT_TRUE(settle([&] { return windowOf(linphoneUser) != nullptr; }));
    EXPECT_EQ(windowOf(linphoneUser)->peerHost, "127.0.0.1:0");
    reply(linphoneUser, "back to linphone");
    EXPECT_TRUE(linphone->waitFor("back to linphone")) << linphone->output();
    linphone->send("chat sip:" + std::string(phoneUser) + "@" + registrarServer().toStdString() + " once more");
    ASSERT_TRUE(settle([&] { return lastLine(windowOf(linphoneUser)->chatView) == "once more"; }));
    EXPECT_EQ(desk.window->userScreens.size(), 1);
}

TEST_F(ChatSip, ReplyToSippWhoseAddressHasNoPortArrivesInOneWindow) {
    const std::string port = std::to_string(testbed::freeUdpPort());
    testbed::SippRunner sender(QUOR_UICALLS_SIPP_DIR "/uac_portless_chat.xml",
                               {"-p", port, "-s", phoneUser, "-key", "user", sippUser, "-au", sippUser, "-ap", "secret"});
    ASSERT_EQ(sender.wait(), 0) << sender.logPath();
    ASSERT_TRUE(settle([&] { return windowOf(sippUser) != nullptr; }));
    EXPECT_EQ(peerMessages(windowOf(sippUser)), QStringList{"portless hello"});
    testbed::SippRunner receiver(QUOR_UICALLS_SIPP_DIR "/uas_portless_reply.xml", {"-p", port});
    ASSERT_TRUE(testbed::waitForUdpListener(std::stoi(port)));
    reply(sippUser, "portless reply");
    EXPECT_EQ(receiver.wait(), 0) << receiver.logPath();
    EXPECT_EQ(desk.window->userScreens.size(), 1);
}

TEST_F(ChatSip, EveryMessageFromLinphoneIsShownInOrderWhileItsWindowClosesAndOpens) {
    auto linphone = startLinphone();
    ASSERT_TRUE(linphone->started()) << "see " << linphone->scriptLog();
    const int count = 100;
    std::thread sender([&] {
        for (int i = 1; i <= count; ++i) {
            linphone->send("chat sip:" + std::string(phoneUser) + "@" + registrarServer().toStdString() + " m" +
                           std::to_string(i));
            std::this_thread::sleep_for(50ms);
        }
    });
    const QStringList shown = shownWhileClosingAndOpening(linphoneUser, count);
    sender.join();
    EXPECT_EQ(shown, numbered(count));
}

TEST_F(ChatSip, EveryMessageFromSippIsShownInOrderWhileItsWindowClosesAndOpens) {
    const int count = 100;
    testbed::SippRunner peer(QUOR_UICALLS_SIPP_DIR "/uac_numbered_messages.xml",
                             {"-s", phoneUser, "-m", std::to_string(count), "-r", "20"}, 30,
                             desk.controller.userAgent.sipPort());
    const QStringList shown = shownWhileClosingAndOpening("sipp", count);
    EXPECT_EQ(peer.wait(), 0) << peer.logPath();
    EXPECT_EQ(shown, numbered(count));
}

// A message typed to a peer that refuses it, never answers or cannot get
// it: the window says so once, right below it, with the reason; a message
// that is answered gets no such line.
TEST(ChatSipFailures, ATypedMessageThatFailsSaysWhyRightBelowIt) {
    qputenv("QUOR_SIP_T1X64_MS", "2000"); // no answer: given up after 2 s
    Desk desk(phoneUser, "secret");
    qunsetenv("QUOR_SIP_T1X64_MS");
    ASSERT_TRUE(desk.registered);
    const struct Case {
        int answer; // 0: none at all; -1: nobody listens on the port
        const char *phrase;
        const char *line; // nullptr: none
    } cases[] = {
        {404, "Not Found", "Not delivered: svc is not registered"},
        {480, "Temporarily Unavailable", "Not delivered: svc is not registered"},
        {503, "Service Unavailable", "Not delivered: 503 Service Unavailable"},
        {200, "OK", nullptr},
        {0, "", "Not delivered: no answer"},
        {-1, "", "Not delivered: 503 Service Unavailable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        auto peer = std::make_unique<rawsip::Peer>();
        const QString host = QString("127.0.0.1:%1").arg(peer->port());
        if (c.answer < 0)
            peer.reset();
        desk.window->slot_message("svc", host);
        UiUserScreen *window = desk.window->userScreens.value(rules::peerKey("svc", host));
        ASSERT_TRUE(window);
        const QString text = QString("hello %1").arg(c.answer);
        QTest::keyClicks(window->messageEdit, text);
        QTest::mouseClick(window->sendButton, Qt::LeftButton);
        if (peer) {
            const std::string message =
                peer->waitFor([](const std::string &m) { return rawsip::isRequest(m, "MESSAGE"); });
            ASSERT_FALSE(message.empty());
            if (c.answer)
                peer->reply(rawsip::responseTo(message, c.answer, c.phrase));
        }
        QStringList expected{"I say : | " + text};
        if (c.line) {
            expected << QString(c.line) + " | " + text;
            EXPECT_TRUE(settle([&] { return paragraphs(window->chatView).size() >= 2; }, 6000));
        }
        QTest::qWait(500);
        EXPECT_EQ(paragraphs(window->chatView), expected);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The registrar goes away after the login and comes back: the main window
// says so while the registration is lost, and the phone registers again
// by itself.
TEST(ChatSipRegistration, LostRegistrationShowsInTheTitleUntilTheRegistrarAcceptsAgain) {
    qputenv("QUOR_REGISTER_RETRY_S", "1");
    testbed::KamailioInstance registrar(testbed::freeUdpPort(), {"--max-expires", "2"});
    ASSERT_TRUE(registrar.started()) << "see " << registrar.scriptLog();
    const QString server = QString("127.0.0.1:%1").arg(registrar.port());
    Desk desk(phoneUser, "secret", {}, server);
    qunsetenv("QUOR_REGISTER_RETRY_S");
    ASSERT_TRUE(desk.registered);
    const QString title = QString("Quor - ") + phoneUser;
    EXPECT_EQ(desk.window->windowTitle(), title);

    registrar.stop();
    EXPECT_TRUE(settle([&] { return desk.window->windowTitle() == title + " (not registered)"; }, 15000));
    ASSERT_TRUE(registrar.start()) << "see " << registrar.scriptLog();
    EXPECT_TRUE(settle([&] { return desk.window->windowTitle() == title; }, 15000));
    EXPECT_EQ(desk.reports.count("registration 1 "), 2u);

    // Registered again for real: another phone's message reaches it.
    Desk other("user36", "secret", {}, server);
    ASSERT_TRUE(other.registered);
    other.controller.sendMessageTo(phoneUser, server.toStdString(), "you are back");
    EXPECT_TRUE(settle([&] { return desk.window->userScreens.size() == 1; }));
}

} // namespace
