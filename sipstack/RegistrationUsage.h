#pragma once

#include "SipEndpoint.h"
#include "SipMessage.h"

#include <map>
#include <string>

class ClientRegistration;

// What the application is told about its client registrations. Refreshes
// that succeed are not reported: success comes once per registration.
class ClientRegistrationHandler {
public:
    virtual ~ClientRegistrationHandler() = default;
    virtual void onSuccess(ClientRegistration &registration, const SipMessage &response) = 0;
    virtual void onRemoved(ClientRegistration &registration, const SipMessage &response) = 0;
    // Seconds until the next try, or -1 to give the registration up.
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

private:
    friend class RegistrationUsage;
    nua_handle_t *handle;
    std::string aor;
    bool succeeded = false;
    bool removing = false;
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

private:
    void sendRegister(ClientRegistration &registration);
    void finish(nua_handle_t *handle);

    SipEndpoint &endpoint;
    ClientRegistrationHandler *handler = nullptr;
    std::map<nua_handle_t *, ClientRegistration> registrations;
};
