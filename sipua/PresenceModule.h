#pragma once

#include "ListenerList.h"
#include "SipEndpoint.h"
#include "SipMessage.h"
#include "SubscriptionUsage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SipUserAgent;

// Room for an error text of the watcher side; nothing fills it yet.
class errorsystem {
public:
    std::string errorText;
};

// Watcher side: a contact is online from the first NOTIFY of our
// subscription on and offline when the subscription ends. Only "presence"
// subscriptions report: the implicit subscription of a REFER we sent in a
// call shares this handler but says nothing about anyone's presence. While
// the user is logged in, a presence subscription that ends is made again
// after the re-registration's wait, which doubles with each end in a row.
class SubscriptionHandler : public ClientSubscriptionHandler, public errorsystem {
public:
    SubscriptionHandler(ListenerList *listenerList, const MasterProfile &profile)
        : listenerList(listenerList), profile(profile) {}
    void setKeepWatching(bool on) { keepWatching = on; }

    void onUpdatePending(ClientSubscription &, const SipMessage &, bool) override {}
    void onUpdateActive(ClientSubscription &subscription, const SipMessage &notify, bool outOfOrder) override;
    void onUpdateExtension(ClientSubscription &subscription, const SipMessage &notify, bool outOfOrder) override;
    int onRequestRetry(ClientSubscription &subscription, int retrySeconds, const SipMessage &response) override;
    void onTerminated(ClientSubscription &subscription, const SipMessage &message) override;
    void onNewSubscription(ClientSubscription &subscription, const SipMessage &notify) override;
    int onLapsed(ClientSubscription &subscription) override;

private:
    void report(const ClientSubscription &subscription, const SipMessage &message, bool online);

    ListenerList *listenerList;
    const MasterProfile &profile;
    bool keepWatching = false;
};

// Notifier side: every presence SUBSCRIBE is accepted and its sender
// reported online; expiry 0 reports it offline.
class ServerContactHandler : public ServerSubscriptionHandler {
public:
    // The address our documents are about: the user's own address of
    // record, or nothing before the first registration.
    using Presentity = std::function<std::optional<SipUri>()>;

    ServerContactHandler(ListenerList *listenerList, Presentity presentity)
        : listenerList(listenerList), presentity(std::move(presentity)) {}

    void onNewSubscription(ServerSubscription &subscription, const SipMessage &subscribe) override;
    void onRefresh(ServerSubscription &subscription, const SipMessage &subscribe) override;
    void onError(ServerSubscription &subscription, const SipMessage &message) override;
    void onExpiredByClient(ServerSubscription &subscription, const SipMessage &subscribe) override;
    void onExpired(ServerSubscription &subscription) override;

    // Our presence for `entity`: one tuple, basic status open.
    static std::string openPresenceDocument(const std::string &entity);

private:
    void answer(ServerSubscription &subscription, const SipMessage &subscribe);

    ListenerList *listenerList;
    Presentity presentity;
};

// Watches contacts' presence and serves our own to subscribers.
class PresenceModule {
public:
    PresenceModule(SipEndpoint *endpoint, SipUserAgent *userAgent, ListenerList *listenerList);

    // Dialog thread. Only the target is used. A target we already watch has
    // its subscription refreshed instead of a second one opened.
    void subscribe(const SipUri &from, const SipUri &target, const std::string &password);
    // The sign-off: a new SUBSCRIBE with expiry 0 in a dialog of its own.
    void unsubscribe(const SipUri &from, const SipUri &target, const std::string &password);
    // Dialog thread. From a login to its end, ended subscriptions are made
    // again; at the end, the ones that wait for that are dropped.
    void setLoggedIn(bool on);
    // The registration was accepted (again): what waits is made now.
    void renewLapsed();

    // Dialog thread. A NOTIFY about a REFER sent in a call.
    void deliverReferNotify(const SipEvent &notify) { usage.deliverReferNotify(notify); }

private:
    std::unique_ptr<SubscriptionHandler> clientHandler;
    std::unique_ptr<ServerContactHandler> serverHandler;
    SipUserAgent *userAgent;
    SubscriptionUsage usage;
};
