#include "PresenceModule.h"

PresenceModule::PresenceModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList)
    : endpoint(endpoint), userAgent(userAgent), listenerList(listenerList) {}

void PresenceModule::subscribe(const SipUri &, const SipUri &, const std::string &) {}
void PresenceModule::unsubscribe(const SipUri &, const SipUri &, const std::string &) {}
