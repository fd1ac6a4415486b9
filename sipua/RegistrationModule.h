#pragma once

#include "ListenerList.h"
#include "RegistrationUsage.h"
#include "SipMessage.h"

#include <functional>
#include <memory>

// Turns every registration outcome into a registration code and text for
// the listeners. A first attempt that fails is given up; a registration
// the registrar had accepted is tried again until it is accepted again or
// ended, each wait twice the last, from the profile's retry time up to ten
// times that.
class ClientRegister : public ClientRegistrationHandler {
public:
    ClientRegister(ListenerList *listenerList, const MasterProfile &profile)
        : listenerList(listenerList), profile(profile) {}
    // Runs after each reported success, the first and every one after a loss.
    void setAcceptedHandler(std::function<void()> handler) { accepted = std::move(handler); }

    // Seconds to wait after the given number of failed tries in a row.
    static int retryDelay(int firstSeconds, int failedTries);

    void onSuccess(ClientRegistration &registration, const SipMessage &response) override;
    void onRemoved(ClientRegistration &registration, const SipMessage &response) override;
    int onRequestRetry(ClientRegistration &registration, int retrySeconds, const SipMessage &response) override;
    void onFailure(ClientRegistration &registration, const SipMessage &response) override;

private:
    void report(int code, const char *text, const ClientRegistration &registration, const SipMessage &response);

    ListenerList *listenerList;
    const MasterProfile &profile;
    std::function<void()> accepted;
};

// Registers the user's address of record with the registrar.
class RegistrationModule {
public:
    RegistrationModule(SipEndpoint *endpoint, ListenerList *listenerList);

    // Dialog thread.
    void sendRegister(const SipUri &aor, const std::string &password);
    void unregisterAll();
    void setAcceptedHandler(std::function<void()> handler) { registerHandler->setAcceptedHandler(std::move(handler)); }

private:
    std::unique_ptr<ClientRegister> registerHandler;
    SipEndpoint *endpoint;
    RegistrationUsage usage;
};
