#pragma once

#include "SipEndpoint.h"
#include "SipMessage.h"

#include <sofia-sip/su_wait.h>

#include <map>
#include <memory>
#include <string>

class SubscriptionUsage;

// A subscription we hold as watcher: the SUBSCRIBE of one handle, refreshed
// at its own interval, or the implicit subscription of a REFER we sent (on
// the call's handle, which is not ours).
class ClientSubscription {
public:
    const std::string &target() const { return target_; }
    const std::string &eventPackage() const { return event_; }
    // True from the first NOTIFY of the subscription on.
    bool notified() const { return notified_; }
    // A subscription asked to run (expiry above 0), not a sign-off or fetch.
    bool live() const { return expires > 0; }
    // How many times in a row it ended and was made again, the end being
    // reported included; 0 once a notifier has answered it.
    int lapsesInARow() const { return lapses; }

private:
    friend class SubscriptionUsage;
    ClientSubscription(SubscriptionUsage *usage, nua_handle_t *handle, std::string target, std::string event,
                       unsigned expires, unsigned refreshSeconds = 0)
        : usage(usage), handle(handle), target_(std::move(target)), event_(std::move(event)), expires(expires),
          refreshSeconds(refreshSeconds) {}
    SubscriptionUsage *usage;
    nua_handle_t *handle;
    std::string target_;
    std::string event_;
    unsigned expires;
    unsigned refreshSeconds;
    bool notified_ = false;
    int lapses = 0;
    // Made again after a lapse, it waits for its first SUBSCRIBE.
    bool waiting = false;
    // A SUBSCRIBE of ours awaits its final answer: a refresh then waits for
    // the next round instead of queueing behind it.
    bool requestPending = false;
    uint32_t lastNotifyCseq = 0;
    // Timers live on the dialog thread's loop and go with it.
    su_timer_t *refreshTimer = nullptr;
    su_timer_t *retryTimer = nullptr;
};

// A subscription we serve as notifier, opened by a peer's SUBSCRIBE.
class ServerSubscription {
public:
    // The From of the SUBSCRIBE that opened it.
    const SipUri &subscriber() const { return subscriber_; }
    const std::string &eventPackage() const { return event_; }

    // Answers the SUBSCRIBE being handled; nothing when it is answered already
    // (the stack answers refreshes itself).
    void accept(int code = 202);
    // A NOTIFY whose Subscription-State header reads exactly `state`.
    void notify(const std::string &state, const std::string &contentType, const std::string &body);
    // The NOTIFY that ends the subscription: terminated;reason=timeout.
    void notifyEnd();
    // A NOTIFY without body whose Subscription-State the stack fills in;
    // nothing when the stack sends it by itself.
    void neutralNotify();

private:
    friend class SubscriptionUsage;
    ServerSubscription(SubscriptionUsage *usage, nua_t *nua, nua_handle_t *handle, SipUri subscriber,
                       std::string event)
        : usage(usage), nua(nua), handle(handle), subscriber_(std::move(subscriber)), event_(std::move(event)) {}
    SubscriptionUsage *usage;
    nua_t *nua;
    nua_handle_t *handle;
    SipUri subscriber_;
    std::string event_;
    bool requestAnswered = false;
    // Once a neutral NOTIFY went out through the stack, the stack re-sends
    // it by itself with every refresh it answers.
    bool stackRenotifies = false;
    bool ending = false;
    su_timer_t *expiryTimer = nullptr;
};

// Watcher side. For a subscription we opened, the first NOTIFY goes to
// onNewSubscription and then, like every later one, to the slot of its
// Subscription-State. The stack answers every NOTIFY 200 itself, whatever
// its state, so the notifier never retransmits or drops us.
class ClientSubscriptionHandler {
public:
    virtual ~ClientSubscriptionHandler() = default;
    virtual void onUpdatePending(ClientSubscription &subscription, const SipMessage &notify, bool outOfOrder) = 0;
    virtual void onUpdateActive(ClientSubscription &subscription, const SipMessage &notify, bool outOfOrder) = 0;
    // Any Subscription-State other than active, pending and terminated.
    virtual void onUpdateExtension(ClientSubscription &subscription, const SipMessage &notify, bool outOfOrder) = 0;
    // A SUBSCRIBE that timed out or was refused with Retry-After: seconds
    // until the next try, or -1 to give the subscription up.
    virtual int onRequestRetry(ClientSubscription &subscription, int retrySeconds, const SipMessage &response) = 0;
    // A terminating NOTIFY (request) or a final failure to a SUBSCRIBE (response).
    virtual void onTerminated(ClientSubscription &subscription, const SipMessage &message) = 0;
    // After onTerminated of a live subscription: seconds until it is made
    // again in a new dialog, or -1 (the default) to let it end.
    virtual int onLapsed(ClientSubscription &) { return -1; }
    virtual void onNewSubscription(ClientSubscription &subscription, const SipMessage &notify) = 0;
};

// Notifier side.
class ServerSubscriptionHandler {
public:
    virtual ~ServerSubscriptionHandler() = default;
    virtual void onNewSubscription(ServerSubscription &subscription, const SipMessage &subscribe) = 0;
    // A refresh the stack has answered 200 and notified without body already.
    virtual void onRefresh(ServerSubscription &subscription, const SipMessage &subscribe) = 0;
    virtual void onTerminated(ServerSubscription &) {}
    // A SUBSCRIBE refused by getExpires, or a failure answer to our NOTIFY.
    virtual void onError(ServerSubscription &subscription, const SipMessage &message) = 0;
    // A SUBSCRIBE with expiry 0, answered 200 with a terminating NOTIFY by
    // the usage (or the stack) right before this call.
    virtual void onExpiredByClient(ServerSubscription &subscription, const SipMessage &subscribe) = 0;
    // The subscriber let it run out; the terminating NOTIFY is on its way.
    virtual void onExpired(ServerSubscription &subscription) = 0;
    // The expiry a SUBSCRIBE asks for, or -1 with `errorCode` set to refuse
    // it: by default its Expires header, and 400 without one or when it is
    // not a number.
    virtual long getExpires(const SipMessage &subscribe, int &errorCode) const;
};

// The subscription usage: SUBSCRIBE/NOTIFY both ways, with handlers
// registered per event package.
class SubscriptionUsage : public SipUsage {
public:
    explicit SubscriptionUsage(SipEndpoint &endpoint);

    void addClientSubscriptionHandler(const std::string &event, ClientSubscriptionHandler *handler);
    void addServerSubscriptionHandler(const std::string &event, ServerSubscriptionHandler *handler);

    // Dialog thread. A SUBSCRIBE for `event` to `target` on a new handle (new
    // dialog), re-sent every `refreshSeconds` while the subscription lives
    // (0: never).
    ClientSubscription *makeSubscription(std::unique_ptr<DialogSet> dialogSet, const std::string &target,
                                         const std::string &event, unsigned expires, unsigned refreshSeconds);
    // A live subscription of ours (expiry above 0) to `target` for `event`.
    ClientSubscription *findLiveSubscription(const std::string &target, const std::string &event);
    // Sends it now; one that waits to be made again is made at once.
    void refresh(ClientSubscription &subscription);
    // Makes every subscription for `event` that waits to be made again now,
    // or (`drop`) ends them.
    void renewWaiting(const std::string &event);
    void dropWaiting(const std::string &event);

    // A NOTIFY that reached a call's handle for a REFER sent in that call
    // (already answered by the stack): goes to the "refer" client handler.
    void deliverReferNotify(const SipEvent &notify);

    void onStackStarted(nua_t *nua) override;
    void onStackStopping() override;
    void onSipEvent(const SipEvent &event) override;

private:
    ClientSubscriptionHandler *clientHandler(const std::string &event) const;
    ServerSubscriptionHandler *serverHandler(const std::string &event) const;
    void sendSubscribe(ClientSubscription &subscription);
    // The first SUBSCRIBE, and the refreshes from then on.
    void start(ClientSubscription &subscription);
    // A live subscription ended: made again later if its handler says so.
    void renewLater(ClientSubscription &ended, ClientSubscriptionHandler &handler);
    void onNotify(ClientSubscription &subscription, const SipEvent &event, bool watcherOwned);
    void onSubscribeResponse(ClientSubscription &subscription, const SipEvent &event);
    void endClient(nua_handle_t *handle);
    void onSubscribe(const SipEvent &event);
    void onNewSubscribe(const SipEvent &event);
    void onNotifyResponse(ServerSubscription &subscription, const SipEvent &event);
    void armExpiry(ServerSubscription &subscription, long seconds);
    void expire(ServerSubscription &subscription);
    void endServer(nua_handle_t *handle);
    static void onRefreshTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg);
    static void onRetryTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg);
    static void onRenewTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg);
    static void onExpiryTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg);

    SipEndpoint &endpoint;
    std::map<std::string, ClientSubscriptionHandler *> clientHandlers;
    std::map<std::string, ServerSubscriptionHandler *> serverHandlers;
    std::map<nua_handle_t *, std::unique_ptr<ClientSubscription>> clients;
    std::map<nua_handle_t *, std::unique_ptr<ServerSubscription>> servers;
};
