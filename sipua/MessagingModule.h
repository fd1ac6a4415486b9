#pragma once

#include "ListenerList.h"
#include "PagerUsage.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

#include <memory>
#include <string>

class SipUserAgent;

// The chat window shows a message when it is sent; only a failure is
// reported, so the window can say that the peer never got it. A failed
// message is not retried.
class ClientMessagingHandler : public ClientPagerMessageHandler {
public:
    explicit ClientMessagingHandler(ListenerList *listenerList) : listenerList(listenerList) {}
    void onSuccess(ClientPagerMessage &, const SipMessage &) override {}
    void onFailure(ClientPagerMessage &message, int status, const std::string &phrase,
                   const SipMessage &response) override;

private:
    ListenerList *listenerList;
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
