#include "MessagingModule.h"

MessagingModule::MessagingModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList)
    : endpoint(endpoint), userAgent(userAgent), listenerList(listenerList) {}

void MessagingModule::sendMessage(const SipUri &, const SipUri &, const std::string &, std::string) {}
