#pragma once

#include "QuorListener.h"

#include <mutex>
#include <string>
#include <vector>

// The ordered list of listeners every SIP event is reported to. It owns none
// of them; a listener stays registered for the rest of the run.
class ListenerList {
public:
    ListenerList() = default;
    ListenerList(const ListenerList &) = delete;
    ListenerList &operator=(const ListenerList &) = delete;

    void addListener(QuorListener *listener);

    void notifyUserSubscription(std::string user, std::string server, bool online);
    void notifyUserRegistration(int code, std::string progress, std::string user,
                                std::string password, std::string host);
    void notifyUserInvite(int code, std::string progress);
    void notifyOfferRejected(std::string user, std::string host);
    void notifyIncomingCall(std::string user, std::string host);
    void notifyAnswer(std::string user, std::string host);
    void notifySessionTerminated(std::string user, std::string host, SessionEnd end);
    void notifyCreateNewAudioSession();
    void notifyIncomingMessage(std::string user, std::string server, std::string message);
    void notifyMessageFailed(std::string user, std::string server, std::string message, int code, std::string reason);

private:
    // Calls one listener operation on every listener, in insertion order,
    // holding the mutex for the whole walk.
    template <typename Call>
    void notifyAll(Call call) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = listeners.begin(); it != listeners.end(); ++it)
            call(**it);
    }

    std::vector<QuorListener *> listeners;
    std::mutex mutex;
};
