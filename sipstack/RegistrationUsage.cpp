#include "RegistrationUsage.h"

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_tag.h>

void RegistrationUsage::makeRegistration(const std::string &aor) {
    nua_handle_t *handle = endpoint.createHandle(std::make_unique<DialogSet>(), this, aor);
    if (!handle)
        return;
    auto &registration = registrations.emplace(handle, ClientRegistration(handle, aor)).first->second;
    sendRegister(registration);
}

void RegistrationUsage::sendRegister(ClientRegistration &registration) {
    std::string expires = std::to_string(endpoint.profile().defaultRegistrationTime());
    nua_register(registration.handle, SIPTAG_EXPIRES_STR(expires.c_str()), TAG_END());
}

int RegistrationUsage::endAll() {
    int ended = 0;
    for (auto &entry : registrations) {
        ClientRegistration &registration = entry.second;
        if (registration.removing)
            continue;
        registration.removing = true;
        // Removes only the binding this registration made, never Contact: *.
        nua_unregister(registration.handle, TAG_END());
        ++ended;
    }
    return ended;
}

void RegistrationUsage::finish(nua_handle_t *handle) {
    registrations.erase(handle);
    endpoint.destroyHandle(handle);
}

void RegistrationUsage::onSipEvent(const SipEvent &event) {
    auto it = registrations.find(event.handle);
    if (it == registrations.end() || !handler || event.status < 200)
        return;
    ClientRegistration &registration = it->second;
    SipMessage response(event.sip);

    if (event.event == nua_r_unregister) {
        if (event.status < 300)
            handler->onRemoved(registration, response);
        else
            handler->onFailure(registration, response);
        finish(event.handle);
        return;
    }
    if (event.event != nua_r_register)
        return;

    if (event.status < 300) {
        if (!registration.succeeded) {
            registration.succeeded = true;
            handler->onSuccess(registration, response);
        }
        return;
    }
    // A time-out, or a server that asks us to come back later, may be retried.
    bool retryable = event.status == 408 || (event.status == 503 && event.sip && event.sip->sip_retry_after);
    if (retryable) {
        int retry = handler->onRequestRetry(registration, 0, response);
        if (retry >= 0) {
            sendRegister(registration);
            return;
        }
    }
    handler->onFailure(registration, response);
    finish(event.handle);
}
