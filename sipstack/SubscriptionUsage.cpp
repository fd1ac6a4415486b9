#include "SubscriptionUsage.h"

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_tag.h>

#include <algorithm>
#include <strings.h>
#include <vector>

namespace {

// The stack grants a subscription at most an hour, whatever is asked.
const long stackMaxExpires = 3600;

bool sameText(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

void respond(nua_t *nua, nua_handle_t *handle, int code) {
    nua_respond(handle, code, sip_status_phrase(code), NUTAG_WITH_THIS(nua), TAG_END());
}

} // namespace

void ServerSubscription::accept(int code) {
    if (requestAnswered)
        return;
    requestAnswered = true;
    respond(nua, handle, code);
}

void ServerSubscription::notify(const std::string &state, const std::string &contentType, const std::string &body) {
    // Sent as a plain in-dialog request: the stack's own NOTIFY would append
    // an expires parameter to the state.
    nua_method(handle, NUTAG_METHOD("NOTIFY"), SIPTAG_EVENT_STR(event_.c_str()),
               SIPTAG_SUBSCRIPTION_STATE_STR(state.c_str()),
               TAG_IF(!body.empty(), SIPTAG_CONTENT_TYPE_STR(contentType.c_str())),
               TAG_IF(!body.empty(), SIPTAG_PAYLOAD_STR(body.c_str())), TAG_END());
}

void ServerSubscription::notifyEnd() {
    // Through the stack's notifier, which then holds the subscription ended:
    // after a NOTIFY of our own it would end it once more, with a NOTIFY of
    // its own, when the handle goes.
    nua_notify(handle, SIPTAG_EVENT_STR(event_.c_str()), NUTAG_SUBSTATE(nua_substate_terminated),
               SIPTAG_SUBSCRIPTION_STATE_STR("terminated;reason=timeout"), TAG_END());
}

void ServerSubscription::neutralNotify() {
    if (stackRenotifies)
        return;
    stackRenotifies = true;
    nua_notify(handle, NUTAG_SUBSTATE(nua_substate_active), TAG_END());
}

long ServerSubscriptionHandler::getExpires(const SipMessage &subscribe, int &errorCode) const {
    long expires = subscribe.expires();
    if (expires < 0)
        errorCode = 400;
    return expires;
}

SubscriptionUsage::SubscriptionUsage(SipEndpoint &endpoint) : endpoint(endpoint) {
    endpoint.routeIncoming(nua_i_subscribe, this);
    endpoint.addUsage(this);
}

void SubscriptionUsage::addClientSubscriptionHandler(const std::string &event, ClientSubscriptionHandler *handler) {
    clientHandlers[event] = handler;
}

void SubscriptionUsage::addServerSubscriptionHandler(const std::string &event, ServerSubscriptionHandler *handler) {
    serverHandlers[event] = handler;
}

ClientSubscriptionHandler *SubscriptionUsage::clientHandler(const std::string &event) const {
    auto it = clientHandlers.find(event);
    return it == clientHandlers.end() ? nullptr : it->second;
}

ServerSubscriptionHandler *SubscriptionUsage::serverHandler(const std::string &event) const {
    auto it = serverHandlers.find(event);
    return it == serverHandlers.end() ? nullptr : it->second;
}

void SubscriptionUsage::onStackStopping() {
    // The loop the timers run on goes away with the stack.
    for (auto &entry : clients) {
        su_timer_destroy(entry.second->refreshTimer);
        su_timer_destroy(entry.second->retryTimer);
        entry.second->refreshTimer = entry.second->retryTimer = nullptr;
    }
    for (auto &entry : servers) {
        su_timer_destroy(entry.second->expiryTimer);
        entry.second->expiryTimer = nullptr;
    }
}

void SubscriptionUsage::onStackStarted(nua_t *nua) {
    // Peers may subscribe to every package we serve; a "refer" subscription
    // only ever comes with a REFER.
    std::string events;
    for (const auto &entry : serverHandlers) {
        if (entry.first == "refer")
            continue;
        events += (events.empty() ? "" : ", ") + entry.first;
    }
    if (!events.empty())
        nua_set_params(nua, NUTAG_ALLOW_EVENTS(events.c_str()), TAG_END());
}

ClientSubscription *SubscriptionUsage::makeSubscription(std::unique_ptr<DialogSet> dialogSet, const std::string &target,
                                                        const std::string &event, unsigned expires,
                                                        unsigned refreshSeconds) {
    nua_handle_t *handle = endpoint.createHandle(std::move(dialogSet), this, target);
    if (!handle)
        return nullptr;
    auto &subscription = clients[handle];
    subscription.reset(new ClientSubscription(this, handle, target, event, expires, refreshSeconds));
    start(*subscription);
    return subscription.get();
}

void SubscriptionUsage::start(ClientSubscription &subscription) {
    subscription.waiting = false;
    if (subscription.refreshSeconds > 0 && subscription.expires > 0 && !subscription.refreshTimer) {
        subscription.refreshTimer = su_timer_create(su_root_task(endpoint.eventLoop()),
                                                    static_cast<su_duration_t>(subscription.refreshSeconds) * 1000);
        su_timer_run(subscription.refreshTimer, &SubscriptionUsage::onRefreshTimer, &subscription);
    }
    sendSubscribe(subscription);
}

void SubscriptionUsage::renewLater(ClientSubscription &ended, ClientSubscriptionHandler &handler) {
    if (!ended.live())
        return;
    ++ended.lapses;
    const int seconds = handler.onLapsed(ended);
    if (seconds < 0)
        return;
    // A new dialog: the notifier may have forgotten the old one.
    nua_handle_t *handle = endpoint.createHandle(std::make_unique<DialogSet>(), this, ended.target_);
    if (!handle)
        return;
    auto &renewed = clients[handle];
    renewed.reset(new ClientSubscription(this, handle, ended.target_, ended.event_, ended.expires,
                                         ended.refreshSeconds));
    renewed->lapses = ended.lapses;
    renewed->waiting = true;
    renewed->retryTimer = su_timer_create(su_root_task(endpoint.eventLoop()), 0);
    su_timer_set_interval(renewed->retryTimer, &SubscriptionUsage::onRenewTimer, renewed.get(),
                          static_cast<su_duration_t>(seconds) * 1000);
}

void SubscriptionUsage::onRenewTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg) {
    auto *subscription = static_cast<ClientSubscription *>(arg);
    subscription->usage->start(*subscription);
}

void SubscriptionUsage::renewWaiting(const std::string &event) {
    for (auto &entry : clients)
        if (entry.second->waiting && entry.second->event_ == event)
            refresh(*entry.second);
}

void SubscriptionUsage::dropWaiting(const std::string &event) {
    std::vector<nua_handle_t *> waiting;
    for (auto &entry : clients)
        if (entry.second->waiting && entry.second->event_ == event)
            waiting.push_back(entry.first);
    for (nua_handle_t *handle : waiting)
        endClient(handle);
}

ClientSubscription *SubscriptionUsage::findLiveSubscription(const std::string &target, const std::string &event) {
    for (auto &entry : clients) {
        ClientSubscription &subscription = *entry.second;
        if (subscription.expires > 0 && subscription.target_ == target && subscription.event_ == event)
            return &subscription;
    }
    return nullptr;
}

void SubscriptionUsage::refresh(ClientSubscription &subscription) {
    if (subscription.waiting) {
        su_timer_reset(subscription.retryTimer);
        start(subscription);
    } else if (!subscription.requestPending) {
        sendSubscribe(subscription);
    }
}

void SubscriptionUsage::sendSubscribe(ClientSubscription &subscription) {
    std::string expires = std::to_string(subscription.expires);
    std::string accept = endpoint.profile().acceptHeader("NOTIFY");
    subscription.requestPending = true;
    // On a handle whose subscription runs this refreshes it inside its dialog.
    nua_subscribe(subscription.handle, SIPTAG_EVENT_STR(subscription.event_.c_str()),
                  SIPTAG_EXPIRES_STR(expires.c_str()), TAG_IF(!accept.empty(), SIPTAG_ACCEPT_STR(accept.c_str())),
                  TAG_END());
}

void SubscriptionUsage::onRefreshTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg) {
    auto *subscription = static_cast<ClientSubscription *>(arg);
    subscription->usage->refresh(*subscription);
}

void SubscriptionUsage::onRetryTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg) {
    auto *subscription = static_cast<ClientSubscription *>(arg);
    subscription->usage->sendSubscribe(*subscription);
}

void SubscriptionUsage::deliverReferNotify(const SipEvent &notify) {
    // The implicit subscription lives in the call's dialog; nothing of it is
    // kept here between its NOTIFYs.
    ClientSubscription subscription(this, notify.handle, std::string(), "refer", 0);
    onNotify(subscription, notify, false);
}

void SubscriptionUsage::onSipEvent(const SipEvent &event) {
    switch (event.event) {
    case nua_i_subscribe:
        onSubscribe(event);
        break;
    case nua_i_notify:
        if (auto it = clients.find(event.handle); it != clients.end())
            onNotify(*it->second, event, true);
        break;
    case nua_r_subscribe:
        if (auto it = clients.find(event.handle); it != clients.end())
            onSubscribeResponse(*it->second, event);
        break;
    case nua_r_notify:
    case nua_r_method:
        if (auto it = servers.find(event.handle); it != servers.end())
            onNotifyResponse(*it->second, event);
        break;
    default:
        break;
    }
}

void SubscriptionUsage::onNotify(ClientSubscription &subscription, const SipEvent &event, bool watcherOwned) {
    ClientSubscriptionHandler *handler = clientHandler(subscription.event_);
    if (!handler || !event.sip)
        return;
    SipMessage notify(event.sip);
    uint32_t cseq = event.sip->sip_cseq ? event.sip->sip_cseq->cs_seq : 0;
    bool outOfOrder = cseq < subscription.lastNotifyCseq;
    subscription.lastNotifyCseq = std::max(cseq, subscription.lastNotifyCseq);

    std::string state = notify.subscriptionState();
    // The notifier serves it: a later end starts the waits afresh.
    if (watcherOwned && !sameText(state, "terminated"))
        subscription.lapses = 0;
    if (watcherOwned && !subscription.notified_) {
        subscription.notified_ = true;
        handler->onNewSubscription(subscription, notify);
    }
    if (sameText(state, "active")) {
        handler->onUpdateActive(subscription, notify, outOfOrder);
    } else if (sameText(state, "pending")) {
        handler->onUpdatePending(subscription, notify, outOfOrder);
    } else if (sameText(state, "terminated")) {
        handler->onTerminated(subscription, notify);
        if (watcherOwned) {
            renewLater(subscription, *handler);
            endClient(event.handle);
        }
    } else {
        handler->onUpdateExtension(subscription, notify, outOfOrder);
    }
}

void SubscriptionUsage::onSubscribeResponse(ClientSubscription &subscription, const SipEvent &event) {
    if (event.status < 200)
        return;
    subscription.requestPending = false;
    // A 2xx only confirms the request; the NOTIFYs tell the state.
    if (event.status < 300)
        return;
    ClientSubscriptionHandler *handler = clientHandler(subscription.event_);
    SipMessage response(event.sip);
    sip_retry_after_t const *retryAfter = event.sip ? event.sip->sip_retry_after : nullptr;
    if (handler && (event.status == 408 || retryAfter)) {
        int asked = retryAfter ? static_cast<int>(retryAfter->af_delta) : 0;
        int seconds = handler->onRequestRetry(subscription, asked, response);
        if (seconds == 0) {
            sendSubscribe(subscription);
            return;
        }
        if (seconds > 0) {
            if (!subscription.retryTimer)
                subscription.retryTimer = su_timer_create(su_root_task(endpoint.eventLoop()), 0);
            su_timer_set_interval(subscription.retryTimer, &SubscriptionUsage::onRetryTimer, &subscription,
                                  static_cast<su_duration_t>(seconds) * 1000);
            return;
        }
    }
    if (handler) {
        handler->onTerminated(subscription, response);
        renewLater(subscription, *handler);
    }
    endClient(event.handle);
}

void SubscriptionUsage::endClient(nua_handle_t *handle) {
    auto it = clients.find(handle);
    if (it == clients.end())
        return;
    su_timer_destroy(it->second->refreshTimer);
    su_timer_destroy(it->second->retryTimer);
    clients.erase(it);
    endpoint.destroyHandle(handle);
}

void SubscriptionUsage::onSubscribe(const SipEvent &event) {
    auto it = servers.find(event.handle);
    if (it == servers.end()) {
        if (event.status < 200)
            onNewSubscribe(event);
        return;
    }
    // Inside a running subscription: the stack has answered it already.
    ServerSubscription &subscription = *it->second;
    ServerSubscriptionHandler *handler = serverHandler(subscription.event_);
    SipMessage subscribe(event.sip);
    subscription.requestAnswered = event.status >= 200;
    // As the stack read it when it answered: a date in Expires counts as 0.
    sip_expires_t const *asked = event.sip ? event.sip->sip_expires : nullptr;
    long expires = asked ? static_cast<long>(asked->ex_delta) : -1;
    if (expires == 0) {
        // The stack sends the terminating NOTIFY; its answer ends the subscription.
        subscription.ending = true;
        handler->onExpiredByClient(subscription, subscribe);
        return;
    }
    armExpiry(subscription, expires < 0 ? stackMaxExpires : std::min(expires, stackMaxExpires));
    handler->onRefresh(subscription, subscribe);
}

void SubscriptionUsage::onNewSubscribe(const SipEvent &event) {
    nua_t *nua = endpoint.stack();
    SipMessage subscribe(event.sip);
    ServerSubscriptionHandler *handler = serverHandler(subscribe.event());
    if (!handler) {
        respond(nua, event.handle, 489);
        endpoint.destroyHandle(event.handle);
        return;
    }
    auto subscription = std::unique_ptr<ServerSubscription>(
        new ServerSubscription(this, nua, event.handle, subscribe.from(), subscribe.event()));
    int errorCode = 400;
    long expires = handler->getExpires(subscribe, errorCode);
    if (expires < 0) {
        respond(nua, event.handle, errorCode);
        handler->onError(*subscription, subscribe);
        endpoint.destroyHandle(event.handle);
        return;
    }
    ServerSubscription &running = *(servers[event.handle] = std::move(subscription));
    handler->onNewSubscription(running, subscribe);
    if (expires == 0) {
        // A fetch-and-end: answered and ended at once.
        running.accept(200);
        running.ending = true;
        running.notifyEnd();
        handler->onExpiredByClient(running, subscribe);
        return;
    }
    armExpiry(running, std::min(expires, stackMaxExpires));
}

void SubscriptionUsage::armExpiry(ServerSubscription &subscription, long seconds) {
    if (!subscription.expiryTimer)
        subscription.expiryTimer = su_timer_create(su_root_task(endpoint.eventLoop()), 0);
    su_timer_set_interval(subscription.expiryTimer, &SubscriptionUsage::onExpiryTimer, &subscription,
                          static_cast<su_duration_t>(seconds) * 1000);
}

void SubscriptionUsage::onExpiryTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg) {
    auto *subscription = static_cast<ServerSubscription *>(arg);
    subscription->usage->expire(*subscription);
}

void SubscriptionUsage::expire(ServerSubscription &subscription) {
    if (subscription.ending)
        return;
    subscription.ending = true;
    subscription.notifyEnd();
    if (ServerSubscriptionHandler *handler = serverHandler(subscription.event_))
        handler->onExpired(subscription);
}

void SubscriptionUsage::onNotifyResponse(ServerSubscription &subscription, const SipEvent &event) {
    if (event.status < 200)
        return;
    if (event.status >= 300 && !subscription.ending) {
        if (ServerSubscriptionHandler *handler = serverHandler(subscription.event_))
            handler->onError(subscription, SipMessage(event.sip));
        endServer(event.handle);
        return;
    }
    if (subscription.ending)
        endServer(event.handle);
}

void SubscriptionUsage::endServer(nua_handle_t *handle) {
    auto it = servers.find(handle);
    if (it == servers.end())
        return;
    if (ServerSubscriptionHandler *handler = serverHandler(it->second->event_))
        handler->onTerminated(*it->second);
    su_timer_destroy(it->second->expiryTimer);
    servers.erase(it);
    endpoint.destroyHandle(handle);
}
