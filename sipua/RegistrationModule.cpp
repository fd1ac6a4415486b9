#include "RegistrationModule.h"

#include <algorithm>

void ClientRegister::report(int code, const char *text, const ClientRegistration &registration,
                            const SipMessage &response) {
    // The From of a REGISTER is the registered address of record; a response
    // the stack made itself (a time-out) may carry none.
    SipUri from = response.from();
    if (!from.valid)
        from = SipUri::parse(registration.addressOfRecord());
    listenerList->notifyUserRegistration(code, text, from.user, from.password, from.server());
}

void ClientRegister::onSuccess(ClientRegistration &registration, const SipMessage &response) {
    report(1, "Registration Successful", registration, response);
    if (accepted)
        accepted();
}

void ClientRegister::onRemoved(ClientRegistration &registration, const SipMessage &response) {
    report(2, "Registration Removed", registration, response);
}

int ClientRegister::onRequestRetry(ClientRegistration &registration, int, const SipMessage &response) {
    report(-1, "Retrying", registration, response);
    if (!registration.wasAccepted())
        return -1;
    return retryDelay(static_cast<int>(profile.registrationRetryTime()), registration.failedTries());
}

int ClientRegister::retryDelay(int firstSeconds, int failedTries) {
    const int longest = 10 * firstSeconds;
    int delay = firstSeconds;
    for (int tried = 1; tried < failedTries && delay < longest; ++tried)
        delay *= 2;
    return std::min(delay, longest);
}

void ClientRegister::onFailure(ClientRegistration &registration, const SipMessage &response) {
    report(0, "Registration Failed", registration, response);
}

RegistrationModule::RegistrationModule(SipEndpoint *endpoint, ListenerList *listenerList)
    : registerHandler(std::make_unique<ClientRegister>(listenerList, endpoint->profile())), endpoint(endpoint),
      usage(*endpoint) {
    usage.setHandler(registerHandler.get());
    endpoint->addUsage(&usage);
}

void RegistrationModule::sendRegister(const SipUri &aor, const std::string &password) {
    MasterProfile &profile = endpoint->profile();
    profile.setDefaultFrom(aor.text());
    profile.setDigestCredential(aor.host, aor.user, password);
    profile.setHomeRegistrar(aor.host, aor.port);
    usage.makeRegistration(aor.text());
}

void RegistrationModule::unregisterAll() { usage.endAll(); }
