#pragma once

#include "ListenerList.h"
#include "SdpNegotiator.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

// Places, answers, rejects, refers and ends calls.
class CallModule {
public:
    CallModule(SipEndpoint *endpoint, SdpNegotiator *negotiator, ListenerList *listenerList);

    // Dialog thread.
    void invite(const SipUri &from, const SipUri &target, const std::string &password);
    void hangUp();
    void refer(const SipUri &referTo);
    void reject();
    void accept();
    void processAnswer();

private:
    ListenerList *listenerList;
    SipEndpoint *endpoint;
    SdpNegotiator *negotiator;
};
