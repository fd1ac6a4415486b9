#pragma once

#include "ListenerList.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

class SipUserAgent;

// Watches contacts' presence and serves our own to subscribers.
class PresenceModule {
public:
    PresenceModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList);

    // Dialog thread.
    void subscribe(const SipUri &from, const SipUri &target, const std::string &password);
    void unsubscribe(const SipUri &from, const SipUri &target, const std::string &password);

private:
    SipEndpoint *endpoint;
    SipUserAgent *userAgent;
    ListenerList *listenerList;
};
