#include "MessagingModule.h"

void ServerMessagingHandler::onMessageArrived(ServerPagerMessage &message, const SipMessage &request) {
    // Answered before it is reported, whoever sent it.
    message.accept(200);
    SipUri from = request.from();
    // The whole body, zero bytes included: the window shows them.
    listenerList->notifyIncomingMessage(from.user, from.server(), request.body());
}

void ClientMessagingHandler::onFailure(ClientPagerMessage &message, int status, const std::string &phrase,
                                       const SipMessage &) {
    // The peer as the message was addressed, so the report finds its window.
    const SipUri peer = SipUri::parse(message.target());
    listenerList->notifyMessageFailed(peer.user, peer.server(), message.body(), status, phrase);
}

MessagingModule::MessagingModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList)
    : clientHandler(std::make_unique<ClientMessagingHandler>(listenerList)),
      serverHandler(std::make_unique<ServerMessagingHandler>(listenerList)), endpoint(endpoint),
      userAgent(userAgent), usage(*endpoint) {
    usage.setClientHandler(clientHandler.get());
    usage.setServerHandler(serverHandler.get());
}

void MessagingModule::sendMessage(const SipUri &from, const SipUri &target, const std::string &password,
                                  std::string text) {
    MasterProfile &profile = endpoint->profile();
    profile.setDefaultFrom(from.text());
    profile.setDigestCredential(from.host, from.user, password);
    usage.page(target.text(), text);
}
