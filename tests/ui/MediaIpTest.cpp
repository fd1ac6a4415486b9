// The media address typed into the tool bar's "Tool" dialog, as a person
// types it, is what every later call's SDP announces. The calls go to a bare
// SIP peer on 127.0.0.1 that refuses each one.
#include "AppController.h"
#include "RawSipPeer.h"
#include "WindowTest.h"
#include "windows/UiTool.h"
#include "windows/UiUserScreen.h"
#include "windows/screen.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

using windowtest::withModal;

namespace {

// The c= line of the SDP body of `message`; empty when it has none.
std::string connectionLine(const std::string &message) {
    const std::size_t start = message.find("\r\nc=");
    if (start == std::string::npos)
        return {};
    return message.substr(start + 2, message.find("\r\n", start + 2) - start - 2);
}

TEST(MediaIp, TheAddressTypedInTheToolDialogIsAnnouncedByEveryLaterCall) {
    rawsip::Peer registrar; // takes the REGISTER and never answers
    rawsip::Peer callee;    // refuses every call
    const QString calleeHost = QString("127.0.0.1:%1").arg(callee.port());
    AppController controller;
    controller.login("alice", "pw", "127.0.0.1:" + std::to_string(registrar.port()));
    screen window(&controller, "alice", "pw", "127.0.0.1");
    window.show();

    struct Step {
        const char *what;
        QString typed; // into the dialog, then Enter; null: no dialog
        std::string announced;
    };
    const std::vector<Step> steps = {
        {"after login", QString(), "c=IN IP4 127.0.0.1"},
        {"typed address", "192.0.2.7", "c=IN IP4 192.0.2.7"},
        {"the call after that", QString(), "c=IN IP4 192.0.2.7"},
        {"text refused", "<use this ip>", "c=IN IP4 192.0.2.7"},
        {"emptied", "", "c=IN IP4 127.0.0.1"},
        {"typed again", "192.0.2.8", "c=IN IP4 192.0.2.8"},
        {"after the next login", QString(), "c=IN IP4 127.0.0.1"},
    };
    std::set<std::string> offered; // Call-IDs
    for (const Step &step : steps) {
        if (step.what == std::string("after the next login"))
            controller.login("alice", "pw", "127.0.0.1:" + std::to_string(registrar.port()));
        if (!step.typed.isNull()) {
            withModal([&] { QTest::mouseClick(window.tool->toolButton, Qt::LeftButton); },
                      [&](QWidget *dialog) {
                          auto *edit = dialog->findChild<QLineEdit *>();
                          edit->selectAll();
                          QTest::keyClick(edit, Qt::Key_Backspace);
                          QTest::keyClicks(edit, step.typed);
                          QTest::keyClick(edit, Qt::Key_Return);
                          if (dialog->isVisible()) // refused: the person gives up
                              QTest::keyClick(edit, Qt::Key_Escape);
                      });
        }
        window.slot_call("bob", calleeHost);
        const std::string invite = callee.waitFor([&](const std::string &m) {
            return rawsip::isRequest(m, "INVITE") && !offered.count(rawsip::header(m, "Call-ID"));
        });
        ASSERT_FALSE(invite.empty()) << step.what << ": no INVITE";
        offered.insert(rawsip::header(invite, "Call-ID"));
        EXPECT_EQ(connectionLine(invite), step.announced) << step.what;
        callee.reply(rawsip::responseTo(invite, 486, "Busy Here"));
        // The ACK of the refusal ends the call before the next one.
        ASSERT_FALSE(callee.waitFor([&](const std::string &m) {
                              return rawsip::isRequest(m, "ACK") &&
                                     rawsip::header(m, "Call-ID") == rawsip::header(invite, "Call-ID");
                          }).empty())
            << step.what;
    }
    controller.shutdown();
    qDeleteAll(std::exchange(window.userScreens, {}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
