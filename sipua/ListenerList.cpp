/*
 * Each notify method wraps its arguments in a lambda and hands it to notifyAll, which runs it on
 * every registered listener in order under the list's mutex. The lambdas capture the by-value
 * parameters by reference; this holds because notifyAll returns before the method's parameters go
 * away.
 */
#include "ListenerList.h"

void ListenerList::addListener(QuorListener *listener) {
    // notifyAll takes the same mutex, so a listener added during a report waits until the walk
    // ends. The mutex is not recursive, so listener callbacks must not call back into this list.
    std::lock_guard<std::mutex> lock(mutex);
    listeners.push_back(listener);
}

void ListenerList::notifyUserSubscription(std::string user, std::string server, bool online) {
    notifyAll([&](QuorListener &l) { l.onUserSubscription(user, server, online); });
}

void ListenerList::notifyUserRegistration(int code, std::string progress, std::string user,
                                          std::string password, std::string host) {
    notifyAll([&](QuorListener &l) { l.onUserRegistration(code, progress, user, password, host); });
}

void ListenerList::notifyUserInvite(int code, std::string progress) {
    notifyAll([&](QuorListener &l) { l.onUserInvite(code, progress); });
}

void ListenerList::notifyOfferRejected(std::string user, std::string host) {
    notifyAll([&](QuorListener &l) { l.onOfferRejected(user, host); });
}

void ListenerList::notifyIncomingCall(std::string user, std::string host) {
    notifyAll([&](QuorListener &l) { l.onIncomingCall(user, host); });
}

void ListenerList::notifyAnswer(std::string user, std::string host) {
    notifyAll([&](QuorListener &l) { l.onAnswer(user, host); });
}

void ListenerList::notifySessionTerminated(std::string user, std::string host, SessionEnd end) {
    notifyAll([&](QuorListener &l) { l.onSessionTerminated(user, host, end); });
}

void ListenerList::notifyCreateNewAudioSession() {
    // This report carries no data, so the lambda captures nothing.
    notifyAll([](QuorListener &l) { l.onCreateNewAudioSession(); });
}

void ListenerList::notifyIncomingMessage(std::string user, std::string server, std::string message) {
    notifyAll([&](QuorListener &l) { l.onIncomingMessage(user, server, message); });
}

void ListenerList::notifyMessageFailed(std::string user, std::string server, std::string message, int code,
                                       std::string reason) {
    notifyAll([&](QuorListener &l) { l.onMessageFailed(user, server, message, code, reason); });
}
