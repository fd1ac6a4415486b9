#pragma once

#include "SipEndpoint.h"
#include "SipMessage.h"

#include <map>
#include <string>

class ClientRegistration;
class RegistrationUsage;

// What the application is told about its client registrations. Refreshes
// that succeed are not reported: success comes once per registration, and
// once more each time a registration that was lost is accepted again.
class ClientRegistrationHandler {
public:
    virtual ~ClientRegistrationHandler() = default;
    virtual void onSuccess(ClientRegistration &registration, const SipMessage &response) = 0;
    virtual void onRemoved(ClientRegistration &registration, const SipMessage &response) = 0;
    // Asked after a failure that may go away by itself: a time-out, a
    // server that asks to come back later and, once the registrar had
    // accepted the registration, any server failure. retrySeconds is the
    // server's Retry-After, 0 without one. Returns the seconds until the
    // next try, or -1 to give the registration up.
    virtual int onRequestRetry(ClientRegistration &registration, int retrySeconds,
                               const SipMessage &response) = 0;
    virtual void onFailure(ClientRegistration &registration, const SipMessage &response) = 0;
};

// One client registration: a REGISTER on its own handle, refreshed by the
// stack until it fails or is ended.
class ClientRegistration {
public:
    ClientRegistration(nua_handle_t *handle, std::string aor) : handle(handle), aor(std::move(aor)) {}
    const std::string &addressOfRecord() const { return aor; }
    bool ending() const { return removing; }
    // The registrar accepted it at least once: a failure from then on is a
    // refresh that failed.
    bool wasAccepted() const { return succeeded; }
    // Tries that failed in a row, the one being reported included.
    int failedTries() const { return failures; }

private:
    friend class RegistrationUsage;
    nua_handle_t *handle;
    std::string aor;
    bool succeeded = false;
    bool lost = false; // a try failed since the registrar last accepted it
    bool removing = false;
    int failures = 0;
    // Runs on the dialog thread's loop and goes with it.
    su_timer_t *retryTimer = nullptr;
    RegistrationUsage *usage = nullptr;
};

// The registration usage: makes, refreshes and ends client registrations.
class RegistrationUsage : public SipUsage {
public:
    explicit RegistrationUsage(SipEndpoint &endpoint) : endpoint(endpoint) {}
    void setHandler(ClientRegistrationHandler *handler) { this->handler = handler; }

    // Dialog thread. Registers aor for the profile's registration time.
    void makeRegistration(const std::string &aor);
    // Dialog thread. Removes our own binding of every registration that is
    // not ended or being ended; returns how many were asked to end.
    int endAll();
    std::size_t active() const { return registrations.size(); }

    void onSipEvent(const SipEvent &event) override;
    void onStackStopping() override;

private:
    void sendRegister(ClientRegistration &registration);
    void onFailedTry(ClientRegistration &registration, const SipEvent &event);
    bool retryLater(ClientRegistration &failed, int seconds);
    static void onRetryTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg);
    static void stopRetry(ClientRegistration &registration);
    void finish(nua_handle_t *handle);

    SipEndpoint &endpoint;
    ClientRegistrationHandler *handler = nullptr;
    std::map<nua_handle_t *, ClientRegistration> registrations;
};
