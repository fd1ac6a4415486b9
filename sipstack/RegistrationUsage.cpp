#include "RegistrationUsage.h"

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_tag.h>

namespace {

// Whether a failed try may succeed later without anything changed here. A
// registration the registrar had accepted is kept up through time-outs and
// every server failure (a registrar restarting, or stopped for a while); a
// first attempt only through a time-out or a server that asks for patience.
bool mayPass(const ClientRegistration &registration, const SipEvent &event) {
    if (event.status == 408)
        return true;
    if (registration.wasAccepted())
        return event.status >= 500;
    return event.status == 503 && event.sip && event.sip->sip_retry_after;
}

int retryAfter(const SipEvent &event) {
    return event.sip && event.sip->sip_retry_after ? static_cast<int>(event.sip->sip_retry_after->af_delta) : 0;
}

} // namespace

void RegistrationUsage::makeRegistration(const std::string &aor) {
    nua_handle_t *handle = endpoint.createHandle(std::make_unique<DialogSet>(), this, aor);
    if (!handle)
        return;
    auto &registration = registrations.emplace(handle, ClientRegistration(handle, aor)).first->second;
    registration.usage = this;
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
        stopRetry(registration);
        // Removes only the binding this registration made, never Contact: *.
        nua_unregister(registration.handle, TAG_END());
        ++ended;
    }
    return ended;
}

void RegistrationUsage::onStackStopping() {
    for (auto &entry : registrations)
        stopRetry(entry.second);
}

void RegistrationUsage::stopRetry(ClientRegistration &registration) {
    su_timer_destroy(registration.retryTimer);
    registration.retryTimer = nullptr;
}

void RegistrationUsage::finish(nua_handle_t *handle) {
    auto it = registrations.find(handle);
    if (it != registrations.end())
        stopRetry(it->second);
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
    if (event.event != nua_r_register || registration.removing)
        return;

    if (event.status >= 300) {
        onFailedTry(registration, event);
        return;
    }
    registration.failures = 0;
    if (!registration.succeeded || registration.lost) {
        registration.succeeded = true;
        registration.lost = false;
        handler->onSuccess(registration, response);
    }
}

// The stack refreshes no registration whose REGISTER failed: it is tried
// again here, or given up.
void RegistrationUsage::onFailedTry(ClientRegistration &registration, const SipEvent &event) {
    SipMessage response(event.sip);
    registration.lost = registration.succeeded;
    ++registration.failures;
    if (mayPass(registration, event)) {
        int seconds = handler->onRequestRetry(registration, retryAfter(event), response);
        if (seconds >= 0 && retryLater(registration, seconds))
            return;
    }
    handler->onFailure(registration, response);
    finish(event.handle);
}

// The stack answers a REGISTER on a handle whose registration failed with a
// removal, and releasing a handle removes its binding: the next try goes out
// on a handle of its own, and the old one is let go now, well before it.
bool RegistrationUsage::retryLater(ClientRegistration &failed, int seconds) {
    nua_handle_t *handle = endpoint.createHandle(std::make_unique<DialogSet>(), this, failed.aor);
    if (!handle)
        return false;
    ClientRegistration next = failed;
    next.handle = handle;
    failed.retryTimer = nullptr;
    finish(failed.handle);
    ClientRegistration &registration = registrations.emplace(handle, next).first->second;
    if (seconds == 0) {
        sendRegister(registration);
        return true;
    }
    if (!registration.retryTimer)
        registration.retryTimer = su_timer_create(su_root_task(endpoint.eventLoop()), 0);
    su_timer_set_interval(registration.retryTimer, &RegistrationUsage::onRetryTimer, &registration,
                          static_cast<su_duration_t>(seconds) * 1000);
    return true;
}

void RegistrationUsage::onRetryTimer(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg) {
    auto *registration = static_cast<ClientRegistration *>(arg);
    registration->usage->sendRegister(*registration);
}
