#pragma once

#include "ListenerList.h"
#include "RegistrationUsage.h"
#include "SipMessage.h"

#include <memory>

// Turns every registration outcome into a registration code and text for
// the listeners.
class ClientRegister : public ClientRegistrationHandler {
public:
    explicit ClientRegister(ListenerList *listenerList) : listenerList(listenerList) {}

    void onSuccess(ClientRegistration &registration, const SipMessage &response) override;
    void onRemoved(ClientRegistration &registration, const SipMessage &response) override;
    int onRequestRetry(ClientRegistration &registration, int retrySeconds, const SipMessage &response) override;
    void onFailure(ClientRegistration &registration, const SipMessage &response) override;

private:
    void report(int code, const char *text, const ClientRegistration &registration, const SipMessage &response);

    ListenerList *listenerList;
};

// Registers the user's address of record with the registrar.
class RegistrationModule {
public:
    RegistrationModule(SipEndpoint *endpoint, ListenerList *listenerList);

    // Dialog thread.
    void sendRegister(const SipUri &aor, const std::string &password);
    void unregisterAll();

private:
    std::unique_ptr<ClientRegister> registerHandler;
    SipEndpoint *endpoint;
    RegistrationUsage usage;
};
