#include "AppController.h"

#include "ConferencingSession.h"

#include <cstdlib>
#include <iostream>

AppController::AppController() : userAgent(&listenerList), contactList(std::make_unique<ContactList>()) {}

void AppController::login(std::string user, std::string password, std::string server) {
    if (loggedIn)
        return;
    userAgent.registerUser(user, password, server);
    contactList = std::make_unique<ContactList>(user, password, server);
}

void AppController::unregister(std::string user, std::string name, std::string server) {
    userAgent.unregister(user, name, server);
}

void AppController::call(std::string user, std::string name, std::string host) { userAgent.call(user, name, host); }

void AppController::refer(std::string user, std::string host, std::string groupUser, std::string groupHost) {
    userAgent.refer(user, user, host, groupUser, groupHost);
}

void AppController::subscribe(std::string user, std::string name, std::string host) {
    userAgent.subscribe(user, name, host);
}

void AppController::unsubscribe(std::string user, std::string name, std::string host) {
    userAgent.unsubscribe(user, name, host);
}

void AppController::acceptIncomingCall(std::string user, std::string host) {
    userAgent.acceptIncomingCall(user, host);
}

void AppController::rejectIncomingCall(std::string user, std::string host) {
    userAgent.rejectIncomingCall(user, host);
}

void AppController::sendMessageTo(std::string user, std::string host, std::string text) {
    userAgent.sendMessageTo(user, host, text);
}

void AppController::endCall(std::string user, std::string host) { userAgent.endCall(user, host); }

void AppController::setRecordFile(std::string file, bool on) { userAgent.setRecordFile(file, on); }

void AppController::setInputFile(std::string file, bool on) { userAgent.setInputFile(file, on); }

void AppController::setMediaIp(std::string ip) { userAgent.setMediaIp(ip); }

void AppController::callContact(int index) {
    ContactRecord record = contactList->getContact(index);
    userAgent.call(record.user, record.name, record.host);
}

int AppController::findContact(std::string user, std::string host) { return contactList->find(user, host); }

bool AppController::removeContact(std::string user, std::string host) { return contactList->remove(user, host); }

bool AppController::addContact(std::string user, std::string host) { return contactList->add(user, user, host); }

void AppController::prepareCalls() { ConferencingSession::prepareInBackground(); }

void AppController::shutdown() {
    // A SIP side that does not stop in time would keep the process alive
    // after the user quit: it ends here instead, without waiting for it.
    if (!userAgent.shutdown()) {
        std::cout.flush();
        std::_Exit(EXIT_SUCCESS);
    }
}
