#pragma once

#include <sofia-sip/nua.h>
#include <sofia-sip/sip.h>

#include <memory>
#include <string>

class SipEndpoint;

// The per-dialog-set context every handle carries: which usage owns the
// handle's events and whether its first challenge was answered already.
// Applications derive their own dialog sets from it.
class DialogSet {
public:
    virtual ~DialogSet() = default;
    class SipUsage *owner = nullptr;
    bool challengeAnswered = false;
};

// Makes the context of every handle opened by an incoming request.
class DialogSetFactory {
public:
    virtual ~DialogSetFactory() = default;
    virtual std::unique_ptr<DialogSet> createDialogSet(sip_t const *request) = 0;
};

// One NUA event as it reaches a usage, on the dialog thread. `sip` and
// `tags` are valid only during the call.
struct SipEvent {
    nua_event_t event;
    int status;
    const char *phrase;
    nua_handle_t *handle;
    DialogSet *dialogSet;
    sip_t const *sip;
    tagi_t *tags;
};

// A feature usage of the endpoint (registration, invite session, pager,
// subscription). It receives the events of the handles it owns and of the
// incoming requests routed to it.
class SipUsage {
public:
    virtual ~SipUsage() = default;
    // Called on the dialog thread right after the stack is up, to set the
    // stack parameters the usage needs.
    virtual void onStackStarted(nua_t *) {}
    // Called on the dialog thread when the endpoint stops handling events,
    // before the stack shuts down: drop timers and anything that would
    // still send on its own.
    virtual void onStackStopping() {}
    virtual void onSipEvent(const SipEvent &event) = 0;
};
