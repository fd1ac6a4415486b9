#pragma once

#include "ListenerList.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

class SipUserAgent;

// Sends instant messages and answers and reports the ones that arrive.
class MessagingModule {
public:
    MessagingModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList);

    // Dialog thread.
    void sendMessage(const SipUri &from, const SipUri &target, const std::string &password, std::string text);

private:
    SipEndpoint *endpoint;
    SipUserAgent *userAgent;
    ListenerList *listenerList;
};
