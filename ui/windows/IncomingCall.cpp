#include "IncomingCall.h"

#include "FixedSizeWindow.h"
#include "ResourceIcon.h"
#include "Sound.h"
#include "SoundDisposal.h"
#include "rules/ChatText.h"
#include "rules/PeerText.h"

#include <QLabel>
#include <QPushButton>

IncomingCall::IncomingCall(QString user, QString host)
    : QDialog(nullptr), callerUser(user), callerHost(host),
      ringSound(std::make_unique<Sound>("resources/ring.wav", 999)) {
    setWindowTitle("Incoming call from " + rules::titleName(user));
    // The window manager cuts a long title; the dialog says who calls itself.
    setFixedSize(250, 75);
    dropMaximizeButton(this);
    acceptButton = new QPushButton(resourceIcon("Resources/callaccept.png"), "&Accept", this);
    denyButton = new QPushButton(resourceIcon("Resources/calldeny.png"), "&Deny", this);
    acceptButton->setGeometry(10, 10, 100, 30);
    denyButton->setGeometry(120, 10, 100, 30);
    // The dialog comes up with the keyboard while the user may be typing
    // elsewhere: no key answers by accident. No default button for Return,
    // and no focus on a button for Space; a click or Alt+letter decides.
    for (QPushButton *button : {acceptButton, denyButton}) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    callerLabel = new QLabel(this);
    callerLabel->setTextFormat(Qt::PlainText); // a name is never markup
    callerLabel->setGeometry(10, 45, 230, 20);
    const QString caller = "Call from " + rules::isolated(user);
    callerLabel->setText(callerLabel->fontMetrics().elidedText(caller, Qt::ElideRight, callerLabel->width()));
    ringSound->play();
    connect(acceptButton, &QPushButton::clicked, this, &IncomingCall::slot_accept);
    connect(denyButton, &QPushButton::clicked, this, &IncomingCall::slot_deny);
    show();
    setFocus(Qt::OtherFocusReason);
}

IncomingCall::~IncomingCall() { discardSound(std::move(ringSound)); }

// Stops the ring; false when the call was already decided.
bool IncomingCall::decide() {
    ringSound->stop();
    if (decided)
        return false;
    decided = true;
    return true;
}

void IncomingCall::slot_accept() {
    if (decide())
        emit onClickAccept(callerUser, callerHost);
}

void IncomingCall::slot_deny() {
    if (decide())
        emit onClickDeny(callerUser, callerHost);
}

// Escape and the title-bar button both end here.
void IncomingCall::reject() {
    slot_deny();
    QDialog::reject();
}

void IncomingCall::dismiss() {
    decide();
    close();
}
