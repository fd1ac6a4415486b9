#include "PresenceModule.h"

#include "CAppDialogSet.h"
#include "RegistrationModule.h"
#include "SipUserAgent.h"

#include <iostream>

namespace {

const char *const presence = "presence";
const char *const pidfType = "application/pidf+xml";
const unsigned subscriptionSeconds = 1000;
const unsigned refreshSeconds = 10;

// The URI a report names: the From of a request that reached us, the To of
// a response to ours.
SipUri peerOf(const SipMessage &message) {
    bool request = message.present() && message.raw()->sip_request;
    return request ? message.from() : message.to();
}

std::string xmlEscaped(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

void SubscriptionHandler::report(const ClientSubscription &subscription, const SipMessage &message, bool online) {
    if (subscription.eventPackage() != presence)
        return;
    SipUri peer = peerOf(message);
    // A failure the stack made up itself carries no message.
    if (!peer.valid)
        peer = SipUri::parse(subscription.target());
    listenerList->notifyUserSubscription(peer.user, peer.server(), online);
}

void SubscriptionHandler::onUpdateActive(ClientSubscription &, const SipMessage &notify, bool outOfOrder) {
    std::cout << "\nMyClientSubscriptionHandler-onUpdateActive: " << notify.brief() << "\nout of order : "
              << (outOfOrder ? 1 : 0) << std::endl;
}

void SubscriptionHandler::onUpdateExtension(ClientSubscription &subscription, const SipMessage &notify, bool) {
    report(subscription, notify, true);
}

int SubscriptionHandler::onRequestRetry(ClientSubscription &, int, const SipMessage &) { return 0; }

void SubscriptionHandler::onTerminated(ClientSubscription &subscription, const SipMessage &message) {
    report(subscription, message, false);
}

int SubscriptionHandler::onLapsed(ClientSubscription &subscription) {
    if (!keepWatching || subscription.eventPackage() != presence)
        return -1;
    return ClientRegister::retryDelay(static_cast<int>(profile.registrationRetryTime()), subscription.lapsesInARow());
}

void SubscriptionHandler::onNewSubscription(ClientSubscription &subscription, const SipMessage &notify) {
    report(subscription, notify, true);
}

std::string ServerContactHandler::openPresenceDocument(const std::string &entity) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"\r\n"
           "          entity=\"" +
           xmlEscaped(entity) +
           "\">\r\n"
           "  <tuple id=\"phone\" >\r\n"
           "     <status><basic>open</basic></status>\r\n"
           "  </tuple>\r\n"
           "</presence>\r\n";
}

void ServerContactHandler::answer(ServerSubscription &subscription, const SipMessage &subscribe) {
    SipUri peer = subscribe.from();
    int errorCode = 0;
    if (getExpires(subscribe, errorCode) == 0) {
        // The usage answers and ends a subscription that asks for expiry 0.
        listenerList->notifyUserSubscription(peer.user, peer.server(), false);
        return;
    }
    listenerList->notifyUserSubscription(peer.user, peer.server(), true);
    subscription.accept(202);
    // Unregistered, the address the watcher asked about stands for ours.
    const SipUri entity = presentity().value_or(subscribe.to());
    subscription.notify("active", pidfType, openPresenceDocument(entity.text()));
}

void ServerContactHandler::onNewSubscription(ServerSubscription &subscription, const SipMessage &subscribe) {
    answer(subscription, subscribe);
}

void ServerContactHandler::onExpiredByClient(ServerSubscription &subscription, const SipMessage &subscribe) {
    answer(subscription, subscribe);
}

void ServerContactHandler::onRefresh(ServerSubscription &subscription, const SipMessage &) {
    std::cout << "refresh" << std::endl;
    subscription.accept(200);
    subscription.neutralNotify();
}

void ServerContactHandler::onError(ServerSubscription &subscription, const SipMessage &message) {
    SipUri peer = peerOf(message);
    if (!peer.valid)
        peer = subscription.subscriber();
    listenerList->notifyUserSubscription(peer.user, peer.server(), false);
}

void ServerContactHandler::onExpired(ServerSubscription &subscription) {
    const SipUri &peer = subscription.subscriber();
    listenerList->notifyUserSubscription(peer.user, peer.server(), false);
}

PresenceModule::PresenceModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList)
    : clientHandler(std::make_unique<SubscriptionHandler>(listenerList, endpoint->profile())),
      serverHandler(std::make_unique<ServerContactHandler>(
          listenerList, [userAgent] { return userAgent->addressOfRecord(); })),
      userAgent(userAgent),
      usage(*endpoint) {
    usage.addClientSubscriptionHandler(presence, clientHandler.get());
    usage.addServerSubscriptionHandler(presence, serverHandler.get());
    MasterProfile &profile = endpoint->profile();
    profile.addSupportedMimeType("NOTIFY", pidfType);
    profile.addSupportedMethod("NOTIFY");
    profile.addSupportedMethod("SUBSCRIBE");
    profile.addSupportedMethod("UPDATE");
    usage.addClientSubscriptionHandler("refer", clientHandler.get());
}

void PresenceModule::subscribe(const SipUri &, const SipUri &target, const std::string &) {
    if (ClientSubscription *live = usage.findLiveSubscription(target.text(), presence))
        usage.refresh(*live);
    else
        usage.makeSubscription(std::make_unique<CAppDialogSet>(), target.text(), presence, subscriptionSeconds,
                               refreshSeconds);
}

void PresenceModule::setLoggedIn(bool on) {
    clientHandler->setKeepWatching(on);
    if (!on)
        usage.dropWaiting(presence);
}

void PresenceModule::renewLapsed() { usage.renewWaiting(presence); }

void PresenceModule::unsubscribe(const SipUri &, const SipUri &target, const std::string &) {
    usage.makeSubscription(std::make_unique<CAppDialogSet>(), target.text(), presence, 0, 0);
}
