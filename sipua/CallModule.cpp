#include "CallModule.h"

CallModule::CallModule(SipEndpoint *endpoint, SdpNegotiator *negotiator, ListenerList *listenerList)
    : listenerList(listenerList), endpoint(endpoint), negotiator(negotiator) {}

void CallModule::invite(const SipUri &, const SipUri &, const std::string &) {}
void CallModule::hangUp() {}
void CallModule::refer(const SipUri &) {}
void CallModule::reject() {}
void CallModule::accept() {}
void CallModule::processAnswer() {}
