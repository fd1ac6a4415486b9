// The main window's calls, chats and multicast groups.
#include "screen.h"

void screen::openUserScreen(QString, QString, bool) {}
void screen::slot_onIncomingCall(QString, QString) {}
void screen::slot_onIncomingMessage(QString, QString, QString) {}
void screen::slot_onAnswer(QString, QString) {}
void screen::slot_onSessionTerminated(QString, QString) {}
void screen::slot_onOfferRejected(QString, QString) {}
void screen::slot_acceptCall(QString, QString) {}
void screen::slot_denyCall(QString, QString) {}
void screen::slot_call(int) {}
void screen::slot_call(QString, QString) {}
void screen::slot_message(QString, QString) {}
void screen::slot_chat(QString, QString) {}
void screen::slot_refer(QString, QString) {}
void screen::slot_createMulticast(QString, QString) {}
void screen::slot_joinMulticast(QString, QString) {}
void screen::slot_closeUserScreen(QString, bool) {}
void screen::slot_inviteForMulticast(QString, QString) {}
