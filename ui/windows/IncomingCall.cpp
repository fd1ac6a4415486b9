#include "IncomingCall.h"

#include "ResourceIcon.h"
#include "Sound.h"
#include "SoundDisposal.h"
#include "rules/PeerText.h"

#include <QPushButton>

IncomingCall::IncomingCall(QString user, QString host)
    : QDialog(nullptr), callerUser(user), callerHost(host),
      ringSound(std::make_unique<Sound>("resources/ring.wav", 999)) {
    setWindowTitle("Incoming call from " + rules::titleName(user));
    setFixedSize(250, 50);
    acceptButton = new QPushButton(resourceIcon("Resources/callaccept.png"), "Accept", this);
    denyButton = new QPushButton(resourceIcon("Resources/calldeny.png"), "Deny", this);
    acceptButton->setGeometry(10, 10, 100, 30);
    denyButton->setGeometry(120, 10, 100, 30);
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
