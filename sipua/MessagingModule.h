#pragma once

#include "ListenerList.h"
#include "PagerUsage.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

#include <memory>
#include <string>

class SipUserAgent;

// The outcome of a sent message reaches nobody: the chat window shows the
// text when it is sent, and a failed message is not retried.
class ClientMessagingHandler : public ClientPagerMessageHandler {
public:
    void onSuccess(ClientPagerMessage &, const SipMessage &) override {}
    void onFailure(ClientPagerMessage &, const SipMessage &) override {}
};

// Accepts every message that reaches it and reports it to the listeners.
class ServerMessagingHandler : public ServerPagerMessageHandler {
public:
    explicit ServerMessagingHandler(ListenerList *listenerList) : listenerList(listenerList) {}
    void onMessageArrived(ServerPagerMessage &message, const SipMessage &request) override;

private:
    ListenerList *listenerList;
};

// Sends instant messages and answers and reports the ones that arrive.
class MessagingModule {
public:
    MessagingModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList);

    // Dialog thread. One MESSAGE with a fresh Call-ID per call, from `from`,
    // whose own account answers a challenge.
    void sendMessage(const SipUri &from, const SipUri &target, const std::string &password, std::string text);

private:
    std::unique_ptr<ClientMessagingHandler> clientHandler;
    std::unique_ptr<ServerMessagingHandler> serverHandler;
    SipEndpoint *endpoint;
    SipUserAgent *userAgent;
    PagerUsage usage;
};
