#include "PagerUsage.h"

#include "UnreadableBody.h"

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_tag.h>

namespace {
const char *const method = "MESSAGE";
const char *const plainText = "text/plain";
} // namespace

void ServerPagerMessage::accept(int code) {
    if (answered_)
        return;
    answered_ = true;
    nua_respond(handle, code, sip_status_phrase(code), NUTAG_WITH_THIS(nua), TAG_END());
}

PagerUsage::PagerUsage(SipEndpoint &endpoint) : endpoint(endpoint) {
    endpoint.routeIncoming(nua_i_message, this);
    endpoint.addUsage(this);
}

void PagerUsage::onStackStarted(nua_t *nua) {
    // Without this the stack answers every MESSAGE 200 before we see it.
    nua_set_params(nua, NUTAG_APPL_METHOD(method), TAG_END());
}

void PagerUsage::page(const std::string &target, const std::string &body) {
    nua_handle_t *handle = endpoint.createHandle(std::make_unique<DialogSet>(), this, target);
    if (!handle)
        return;
    outgoing.emplace(handle, ClientPagerMessage(target, body));
    // The payload carries its length, so zero bytes pass unchanged.
    sip_payload_t *payload = sip_payload_create(nua_handle_home(handle), body.data(), static_cast<isize_t>(body.size()));
    nua_message(handle, SIPTAG_CONTENT_TYPE_STR(plainText), SIPTAG_PAYLOAD(payload), TAG_END());
}

void PagerUsage::onSipEvent(const SipEvent &event) {
    if (event.event == nua_i_message)
        onIncoming(event);
    else if (event.event == nua_r_message)
        onResponse(event);
}

void PagerUsage::onIncoming(const SipEvent &event) {
    SipMessage request(event.sip);
    nua_t *nua = endpoint.stack();
    if (!refuseUnreadableBody(nua, event.handle, endpoint.profile(), method, request)) {
        ServerPagerMessage message(nua, event.handle);
        if (serverHandler)
            serverHandler->onMessageArrived(message, request);
        // A handler that leaves it unanswered must not make the peer retransmit.
        if (!message.answered())
            message.accept(500);
    }
    endpoint.destroyHandle(event.handle);
}

void PagerUsage::onResponse(const SipEvent &event) {
    auto it = outgoing.find(event.handle);
    if (it == outgoing.end() || event.status < 200)
        return;
    SipMessage response(event.sip);
    if (clientHandler) {
        if (event.status < 300)
            clientHandler->onSuccess(it->second, response);
        else
            clientHandler->onFailure(it->second, event.status, event.phrase ? event.phrase : "", response);
    }
    outgoing.erase(it);
    endpoint.destroyHandle(event.handle);
}
