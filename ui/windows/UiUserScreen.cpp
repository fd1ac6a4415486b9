/*
 * Implements the window for one peer: a chat area, and a call panel whose buttons come from the
 * panelButtons table. Each call event goes through applyCallStep with a CallStep row. The row logs
 * a status line, plays or stops the window's single Sound, and switches the Call, Hang Up and
 * media buttons and the inCall and ringing flags. Record and Send soundfile share
 * toggleFileFeature, which is driven by a FileFeature's dialog and signal. Messages, invitations,
 * joins and closing become signals for the main window.
 */
#include "UiUserScreen.h"

#include "FixedSizeWindow.h"
#include "HintEdit.h"
#include "ResourceIcon.h"
#include "ResourcePath.h"
#include "Sound.h"
#include "SoundDisposal.h"
#include "rules/CallEnd.h"
#include "rules/ChatText.h"
#include "rules/Invitation.h"
#include "rules/PeerText.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>

#include <xcb/xcb.h>

#include <algorithm>

namespace userscreen {

// Keep leaves a button or flag as it is; On and Off set it enabled or true, disabled or false.
enum class Change { Keep, On, Off };

// One row of the call-state table: what a call event does to the window.
// Without a sound file the current sound stops.
struct CallStep {
    const char *sound;
    // Passed with the file to the Sound constructor; ringing uses ringLoops, one-off sounds 1.
    int loops;
    Change call;
    Change hangUp;
    Change media; // "Record" and "Send soundfile"
    // Targets the inCall flag read by callLive.
    Change inCall;
    Change ringing;
};

// "Record" and "Send soundfile": a file chosen in a dialog switches the
// feature on, the next click switches it off.
struct FileFeature {
    // Returns the chosen path, or an empty string when the dialog is cancelled.
    QString (*ask)();
    // A signal member: emitted with the path and true when switched on, with an empty string and
    // false when switched off.
    void (UiUserScreen::*report)(QString, bool);
    // Prefix of the " enabled." or " disabled." status line.
    const char *name;
};

} // namespace userscreen

namespace {

using userscreen::CallStep;
using userscreen::FileFeature;
using K = userscreen::Change;

const char *const callSound = "resources/call.wav";
const char *const hungUpSound = "resources/hungup.wav";
const char *const messageSound = "resources/im.wav";
constexpr int ringLoops = 999;
// Longer than the hint's 24 characters, so the whole hint is selected and the first key typed
// replaces it.
constexpr int hintSelection = 100;

//                          sound        loops      Call     Hang Up  media    inCall   ringing
const CallStep callingStep{callSound, ringLoops, K::Keep, K::On, K::Off, K::Off, K::On};
// Unlike callingStep, redialing leaves inCall as it was.
const CallStep redialStep{callSound, ringLoops, K::Keep, K::On, K::Off, K::Keep, K::On};
const CallStep establishedStep{nullptr, 0, K::Off, K::On, K::Keep, K::On, K::Off};
// Both hang-up rows re-enable Call and the media buttons; only the row for an end heard from the
// peer plays the hung-up sound, once.
const CallStep hungUpHereStep{nullptr, 0, K::On, K::Off, K::On, K::Off, K::Off};
const CallStep hungUpThereStep{hungUpSound, 1, K::On, K::Off, K::On, K::Off, K::Off};

const QString wavFilter = QStringLiteral("WAV File (*.wav)");

// Both dialogs open without a parent and filter on WAV files.
const FileFeature recordFeature{
    [] { return QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save Audio File"), QString(), wavFilter); },
    &UiUserScreen::signal_record, "Recording"};
const FileFeature inputFeature{
    [] { return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Select Audio File"), QString(), wavFilter); },
    &UiUserScreen::signal_input, "Input"};

// button is a pointer to a UiUserScreen field, so createCallPanel can store each new button into
// its own member.
struct PanelButton {
    QPushButton *UiUserScreen::*button;
    const char *text;
    const char *icon;
    int y;
    bool enabled;
    void (UiUserScreen::*clicked)();
};

// The call panel's buttons, top to bottom.
const PanelButton panelButtons[] = {
    {&UiUserScreen::hangUpButton, "Hang Up", "resources/calldeny.png", 120, false, &UiUserScreen::hangUp},
    {&UiUserScreen::callButton, "Call", "resources/callaccept.png", 150, true, &UiUserScreen::dail},
    {&UiUserScreen::inviteButton, "Invite", "resources/joinconferencing.png", 180, true, &UiUserScreen::invite},
    {&UiUserScreen::joinButton, "Join Multicast", "resources/conferencing.png", 210, false, &UiUserScreen::join},
    {&UiUserScreen::recordButton, "Record", "resources/rec.png", 240, true, &UiUserScreen::record},
    {&UiUserScreen::soundFileButton, "Send soundfile", "resources/file.png", 270, true, &UiUserScreen::input},
};

// Keep touches nothing; otherwise the button is enabled exactly when the change is On.
void apply(K change, QPushButton *button) {
    if (change != K::Keep)
        button->setEnabled(change == K::On);
}

void apply(K change, bool &flag) {
    if (change != K::Keep)
        flag = change == K::On;
}

QTextBrowser *makeView(QWidget *parent, const QRect &geometry) {
    auto *view = new QTextBrowser(parent);
    view->setGeometry(geometry);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet("background-color: transparent;");
    view->setReadOnly(true);
    view->setAcceptRichText(true);
    // A log is never undone; with undo on, every line appended would be kept twice.
    view->setUndoRedoEnabled(false);
    view->show();
    return view;
}

} // namespace

UiUserScreen::UiUserScreen(QString user, QString host, bool calling)
    : QWidget(nullptr), extended(calling), peerUser(user), peerHost(host) {
    setWindowTitle(rules::titleName(peerUser));
    setWindowIcon(resourceIcon("resources/chatdisabled.png"));
    dropMaximizeButton(this);

    background = new QWidget(this);
    background->setGeometry(0, 0, 600, 300);
    // The picture covers 600x300, the extended size; the collapsed window shows its left 408
    // pixels.
    background->setStyleSheet("background: url('" + resourcePath("resources/userscreen.png") + "');");
    background->show();

    toggleButton = new QPushButton(">", this);
    toggleButton->setFlat(true);
    // The toggle spans x 388 to 408, the right edge of the collapsed window, so it stays visible
    // in both sizes.
    toggleButton->setGeometry(388, 0, 20, 300);
    toggleButton->show();
    connect(toggleButton, &QPushButton::clicked, this, &UiUserScreen::extend);

    createChatArea();
    // The call panel, with its buttons and sound, must exist before setExtended and startCalling,
    // since applyCallStep uses them.
    createCallPanel();

    setExtended(calling);
    // An outgoing call opens extended and starts ringing at once.
    if (calling)
        startCalling();
}

// The last sound is handed to discardSound rather than destroyed here.
UiUserScreen::~UiUserScreen() { discardSound(std::move(sound)); }

void UiUserScreen::createChatArea() {
    chatView = makeView(this, QRect(15, 15, 350, 210));

    messageEdit = new HintEdit(inputHint(), this);
    messageEdit->setStyleSheet("background-color: transparent;");
    messageEdit->setGeometry(25, 255, 270, 30);
    messageEdit->setFrame(false);
    messageEdit->setFocus();
    messageEdit->setSelection(0, hintSelection);
    messageEdit->show();

    sendButton = new QPushButton("Send", this);
    sendButton->setFlat(true);
    sendButton->setGeometry(290, 255, 100, 30);
    sendButton->show();

    connect(sendButton, &QPushButton::clicked, this, &UiUserScreen::sendMessage);
    connect(messageEdit, &QLineEdit::returnPressed, this, &UiUserScreen::sendMessage);
}

void UiUserScreen::createCallPanel() {
    statusView = makeView(this, QRect(430, 15, 150, 80));
    for (const PanelButton &spec : panelButtons) {
        auto *button = new QPushButton(resourceIcon(spec.icon), spec.text, this);
        button->setFlat(true);
        button->setStyleSheet("text-align: left;");
        button->setGeometry(430, spec.y, 150, 20);
        button->setEnabled(spec.enabled);
        button->show();
        connect(button, &QPushButton::clicked, this, spec.clicked);
        this->*spec.button = button;
    }
    // Gives the window a sound before any call step or message: applyCallStep stops it without
    // checking it for null.
    sound = std::make_unique<Sound>(hungUpSound, ringLoops);
}

QString UiUserScreen::inputHint() { return QStringLiteral("<type your message here>"); }

void UiUserScreen::setExtended(bool on) {
    // Example: extended gives 600x300 with "<" on the toggle, collapsed gives 408x300 with ">".
    setFixedSize(on ? 600 : 408, 300);
    toggleButton->setText(on ? "<" : ">");
    extended = on;
}

void UiUserScreen::extend() { setExtended(!extended); }

void UiUserScreen::appendMessage(QString text, bool mine) {
    // An invitation text sets invitedGroup and enables Join whether the user or the peer sent it.
    if (const auto group = rules::invitedGroup(text)) {
        invitedGroup = *group;
        showStatus(rules::plainLine("Invite for " + rules::isolated(invitedGroup)));
        joinButton->setEnabled(true);
    }
    messageEdit->setFocus();
    // Only a peer's message reselects the input; after the user's own, sendMessage clears the
    // edit.
    if (!mine)
        messageEdit->setSelection(0, hintSelection);
    chatView->append(rules::chatLine(peerUser, text, mine));
    update();
    if (!mine)
        emit signal_alert(this);
    // The message sound replaces whatever sound was current, a ringing tone included, but only
    // while the window is not active.
    if (!isActiveWindow()) {
        replaceSound(messageSound, 1);
        sound->play();
    }
}

void UiUserScreen::messageFailed(QString text, int code, QString reason) {
    chatView->append(rules::undeliveredLine(peerUser, text, code, reason));
}

void UiUserScreen::sendMessage() {
    const QString text = messageEdit->text();
    if (text.isEmpty())
        return;
    // Shown locally first, then the edit is cleared and the text emitted.
    appendMessage(text, true);
    messageEdit->clear();
    emit signal_send(peerUser, peerHost, text);
}

void UiUserScreen::sendInvitation(QString group) {
    // With no group, only the status line is shown and nothing is sent.
    if (group.isEmpty()) {
        showStatus(rules::statusLine("No group to invite to: create or join one first."));
        return;
    }
    showStatus(rules::statusLine("Inviting " + rules::isolated(peerUser) + "..."));
    emit signal_send(peerUser, peerHost, rules::invitationMessage(group));
}

void UiUserScreen::appendCallStatus(QString line) { showStatus(line); }

// The box holds about two lines: the newest is shown whole, from its top
// when it is taller than the box, else with the lines before it above.
void UiUserScreen::showStatus(const QString &line) {
    statusView->append(line);
    const QTextBlock newest = statusView->document()->lastBlock();
    // Example: a box that shows two lines, newest block starting at 60 and maximum 40 → value 40,
    // the end of the log; a tall newest block starting at 20 with maximum 50 → value 20, its top.
    const int top = int(statusView->document()->documentLayout()->blockBoundingRect(newest).top());
    QScrollBar *scroll = statusView->verticalScrollBar();
    scroll->setValue(std::min(scroll->maximum(), top));
}

void UiUserScreen::startCalling() { applyCallStep(callingStep, "Calling " + rules::isolated(peerUser) + " ..."); }

void UiUserScreen::dail() {
    // The step is applied before signal_call, so the status line and ringing precede the main
    // window's dialing.
    applyCallStep(redialStep, "Redialing " + rules::isolated(peerUser));
    emit signal_call(peerUser, peerHost);
}

void UiUserScreen::callEstablished() { applyCallStep(establishedStep, "Call established ..."); }

void UiUserScreen::hangUp() {
    // A hang-up from here always uses SessionEnd::Here and hungUpHereStep, so no hung-up sound
    // plays.
    applyCallStep(hungUpHereStep, rules::callEndText(peerUser, SessionEnd::Here));
    emit signal_hangup(peerUser, peerHost);
}

void UiUserScreen::callEnded(SessionEnd end) {
    // rules::callEndHeard decides whether the hung-up sound plays; both rows end ringing and
    // inCall.
    applyCallStep(rules::callEndHeard(end) ? hungUpThereStep : hungUpHereStep,
                  rules::callEndText(rules::isolated(peerUser), end));
}

void UiUserScreen::applyCallStep(const CallStep &step, const QString &line) {
    showStatus(rules::statusLine(line));
    // A row with a sound replaces the current sound and plays it; a row without one stops the
    // current sound.
    if (step.sound) {
        replaceSound(step.sound, step.loops);
        sound->play();
    } else {
        sound->stop();
    }
    apply(step.call, callButton);
    apply(step.hangUp, hangUpButton);
    // One media change switches Record and Send soundfile together.
    apply(step.media, recordButton);
    apply(step.media, soundFileButton);
    apply(step.inCall, inCall);
    apply(step.ringing, ringing);
}

void UiUserScreen::replaceSound(const QString &resource, int loops) {
    // The old sound is given to discardSound before its replacement is made, so exactly one sound
    // belongs to the window afterwards.
    discardSound(std::move(sound));
    sound = std::make_unique<Sound>(resource, loops);
}

// The main window answers with sendInvitation, which says what became of it.
void UiUserScreen::invite() { emit signal_invite(peerUser, peerHost); }

void UiUserScreen::join() {
    // A group rules::splitGroup cannot split emits nothing, but Join is disabled either way.
    if (const auto address = rules::splitGroup(invitedGroup))
        emit signal_join(address->group, address->server);
    joinButton->setEnabled(false);
}

void UiUserScreen::record() { toggleFileFeature(recording, recordFeature); }

void UiUserScreen::input() { toggleFileFeature(inputFromFile, inputFeature); }

// Example: Record off, click → on, dialog opens; cancelled → back off, "Recording disabled."; path
// chosen → signal_record(path, true), "Recording enabled."; next click → signal_record("", false),
// "Recording disabled.".
void UiUserScreen::toggleFileFeature(bool &on, const FileFeature &feature) {
    on = !on;
    if (on) {
        const QString file = feature.ask();
        if (file.isEmpty())
            on = false;
        else
            emit(this->*feature.report)(file, true);
    } else {
        emit(this->*feature.report)(QString(), false);
    }
    const QString name = QString::fromLatin1(feature.name);
    showStatus(rules::statusLine(name + (on ? " enabled." : " disabled.")));
}

void UiUserScreen::closeEvent(QCloseEvent *event) {
    // A call that still rings is ended with the window too: nothing else
    // on screen could hang it up once it is answered.
    emit signal_close(peerUser + "@" + peerHost, callLive());
    event->accept();
}

// Another X client may destroy the window without asking (as "xdotool
// windowclose" does); Qt only sees it vanish and would keep showing the
// peer's messages into a window that no longer exists. It is closed.
bool UiUserScreen::nativeEvent(const QByteArray &eventType, void *message, qintptr *result) {
    if (eventType == "xcb_generic_event_t") {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit of response_type marks an event sent by another client, so it is masked off
        // before the type is compared; only this window's own destroy notice counts.
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
            static_cast<const xcb_destroy_notify_event_t *>(message)->window == winId())
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
    // The event still reaches Qt's own handling.
    return QWidget::nativeEvent(eventType, message, result);
}
