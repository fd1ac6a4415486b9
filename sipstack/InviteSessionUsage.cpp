#include "InviteSessionUsage.h"

#include "UnreadableBody.h"

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_tag.h>

#include <strings.h>

namespace {

const char *const sdpType = "application/sdp";

// The media type alone decides (parameters aside): "application/sdpjunk" is not SDP.
bool carriesSdp(const SipMessage &message) {
    return message.hasBody() && strcasecmp(message.contentType().c_str(), sdpType) == 0;
}

using Reason = InviteSessionHandler::TerminatedReason;

} // namespace

InviteSessionUsage::InviteSessionUsage(SipEndpoint &endpoint) : endpoint(endpoint) {
    endpoint.profile().addSupportedMimeType("INVITE", sdpType);
    endpoint.routeIncoming(nua_i_invite, this);
    endpoint.addUsage(this);
}

void InviteSessionUsage::onStackStarted(nua_t *nua) {
    // The application decides every answer to an INVITE; the stack only ACKs.
    nua_set_params(nua, NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0), NUTAG_AUTOACK(1), TAG_END());
}

void InviteSessionUsage::onStackStopping() {
    // The loop the timers run on goes away with the stack.
    for (auto &entry : sessions)
        stopRinging(*entry.second);
}

void InviteSessionUsage::stopRinging(InviteSession &session) {
    su_timer_destroy(session.ringTimer);
    session.ringTimer = nullptr;
}

void InviteSessionUsage::onRingTimeout(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg) {
    auto *session = static_cast<InviteSession *>(arg);
    InviteSessionUsage &usage = *session->usage;
    usage.stopRinging(*session);
    // Nobody took or refused the call: the caller is told and the session goes.
    usage.end(InviteSessionHandle(usage.find(session->handle)));
}

std::shared_ptr<InviteSession> InviteSessionUsage::find(nua_handle_t *handle) const {
    auto it = sessions.find(handle);
    return it == sessions.end() ? nullptr : it->second;
}

ClientInviteSessionHandle InviteSessionUsage::makeInviteSession(const std::string &target,
                                                                const std::string &sdpOffer,
                                                                std::unique_ptr<DialogSet> dialogSet) {
    nua_handle_t *handle = endpoint.createHandle(std::move(dialogSet), this, target);
    if (!handle)
        return {};
    auto session = std::make_shared<InviteSession>(handle, true, SipUri::parse(target));
    sessions[handle] = session;
    nua_invite(handle, SIPTAG_CONTENT_TYPE_STR(sdpType), SIPTAG_PAYLOAD_STR(sdpOffer.c_str()), TAG_END());
    return ClientInviteSessionHandle(session);
}

void InviteSessionUsage::provideAnswer(const InviteSessionHandle &handle, const std::string &sdpAnswer) {
    if (auto session = handle.get(); session && !session->ended())
        session->answer = sdpAnswer;
}

void InviteSessionUsage::respond(nua_handle_t *handle, int code, const std::string &sdp) {
    nua_respond(handle, code, sip_status_phrase(code), TAG_IF(!sdp.empty(), SIPTAG_CONTENT_TYPE_STR(sdpType)),
                TAG_IF(!sdp.empty(), SIPTAG_PAYLOAD_STR(sdp.c_str())), TAG_END());
}

void InviteSessionUsage::accept(const ServerInviteSessionHandle &handle, int code) {
    auto session = handle.get();
    if (!session || session->ended() || session->state != InviteSession::State::Early)
        return;
    session->state = InviteSession::State::Answered;
    session->accepted = true;
    stopRinging(*session);
    respond(session->handle, code, session->answer);
}

void InviteSessionUsage::reject(const ServerInviteSessionHandle &handle, int code) {
    auto session = handle.get();
    if (!session || session->ended() || session->state != InviteSession::State::Early)
        return;
    session->ending = true;
    session->finalStatus_ = code;
    respond(session->handle, code);
    // Nothing the peer sends can revive it: it ends now, in the order of
    // what the application does next (a newer call reported after it).
    terminate(*session, Reason::Refused, SipMessage(nullptr));
}

bool InviteSessionUsage::callUnderWay() const {
    for (const auto &entry : sessions) {
        const InviteSession &session = *entry.second;
        if (!session.ended() && !session.ending && session.answered())
            return true;
    }
    return false;
}

void InviteSessionUsage::end(const InviteSessionHandle &handle) {
    auto session = handle.get();
    if (!session || session->ended() || session->ending)
        return;
    session->ending = true;
    if (session->state != InviteSession::State::Early)
        nua_bye(session->handle, TAG_END());
    else if (session->isClient())
        // No final answer yet: stop the callee's phone ringing.
        nua_cancel(session->handle, TAG_END());
    else
        reject(ServerInviteSessionHandle(session), 480);
}

void InviteSessionUsage::refer(const InviteSessionHandle &handle, const std::string &referTo) {
    auto session = handle.get();
    if (!session || session->ended() || session->state == InviteSession::State::Early)
        return;
    nua_refer(session->handle, SIPTAG_REFER_TO_STR(referTo.c_str()), TAG_END());
}

void InviteSessionUsage::onSipEvent(const SipEvent &event) {
    std::shared_ptr<InviteSession> session = find(event.handle);
    if (event.event == nua_i_invite) {
        if (session)
            onReinvite(event);
        else
            onIncomingInvite(event);
        return;
    }
    if (!session || !handler)
        return;
    SipMessage message(event.sip);
    switch (event.event) {
    case nua_r_invite:
        onInviteResponse(*session, event);
        break;
    case nua_i_ack:
        if (!session->isClient() && session->state == InviteSession::State::Answered) {
            session->state = InviteSession::State::Connected;
            handler->onConnected(InviteSessionHandle(session), message);
        }
        break;
    case nua_i_cancel:
        terminate(*session, Reason::RemoteCancel, message);
        break;
    case nua_i_bye:
        terminate(*session, Reason::RemoteBye, message);
        break;
    case nua_r_bye:
        if (event.status >= 200)
            terminate(*session, Reason::LocalBye, message);
        break;
    case nua_i_notify:
        // NOTIFYs on a call's handle report on a REFER we sent in it.
        if (referNotifyHandler)
            referNotifyHandler(event);
        break;
    case nua_i_info:
    case nua_i_message:
        // Not for the call: acknowledged so the peer stops retransmitting.
        if (event.status < 200)
            nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(endpoint.stack()), TAG_END());
        break;
    case nua_i_state: {
        int callState = nua_callstate_init;
        tl_gets(event.tags, NUTAG_CALLSTATE_REF(callState), TAG_END());
        if (callState == nua_callstate_terminated) {
            terminate(*session, Reason::Error, SipMessage(nullptr));
            release(event.handle);
        }
        break;
    }
    default:
        break;
    }
}

bool InviteSessionUsage::refuseUnanswerable(const SipEvent &event, const SipMessage &invite) {
    if (refuseUnreadableBody(endpoint.stack(), event.handle, endpoint.profile(), "INVITE", invite))
        return true;
    // Our answer is SDP, which the caller may have ruled out; and we never
    // make the offer, so an INVITE without one cannot become a call.
    int code = !invite.accepts(sdpType) ? 406 : !carriesSdp(invite) || !handler ? 488 : 0;
    if (code)
        nua_respond(event.handle, code, sip_status_phrase(code), NUTAG_WITH_THIS(endpoint.stack()), TAG_END());
    return code != 0;
}

void InviteSessionUsage::onIncomingInvite(const SipEvent &event) {
    SipMessage invite(event.sip);
    if (refuseUnanswerable(event, invite)) {
        endpoint.destroyHandle(event.handle);
        return;
    }
    auto session = std::make_shared<InviteSession>(event.handle, false, invite.from());
    sessions[event.handle] = session;
    handler->onNewSession(ServerInviteSessionHandle(session), InviteSessionHandler::OfferAnswerType::Offer, invite);
    if (session->ending)
        return;
    // The caller hears ringing from the moment the user is told of the call.
    respond(event.handle, 180);
    session->usage = this;
    session->ringTimer = su_timer_create(su_root_task(endpoint.eventLoop()), 0);
    su_timer_set_interval(session->ringTimer, &InviteSessionUsage::onRingTimeout, session.get(),
                          static_cast<su_duration_t>(endpoint.profile().ringTime()));
    session->offered = true;
    handler->onOffer(InviteSessionHandle(session), invite, invite.body());
}

void InviteSessionUsage::onReinvite(const SipEvent &event) {
    // A new offer inside a running call (a refresh, a changed address) is
    // answered here; the user is not asked again.
    SipMessage invite(event.sip);
    if (refuseUnanswerable(event, invite))
        return;
    std::optional<std::string> answer;
    if (reofferAnswerer)
        answer = reofferAnswerer(invite.body());
    if (answer)
        nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(endpoint.stack()), SIPTAG_CONTENT_TYPE_STR(sdpType),
                    SIPTAG_PAYLOAD_STR(answer->c_str()), TAG_END());
    else
        nua_respond(event.handle, SIP_488_NOT_ACCEPTABLE, NUTAG_WITH_THIS(endpoint.stack()), TAG_END());
}

void InviteSessionUsage::onInviteResponse(InviteSession &session, const SipEvent &event) {
    SipMessage response(event.sip);
    ClientInviteSessionHandle handle(find(event.handle));
    if (event.status <= 100)
        return;
    bool opensDialog = event.status < 300 && event.sip && event.sip->sip_to && event.sip->sip_to->a_tag;
    if (opensDialog && !session.newSessionReported) {
        session.newSessionReported = true;
        handler->onNewSession(handle, carriesSdp(response) ? InviteSessionHandler::OfferAnswerType::Answer
                                                            : InviteSessionHandler::OfferAnswerType::None,
                              response);
    }
    if (event.status < 200) {
        handler->onProvisional(handle, response);
        return;
    }
    if (session.state == InviteSession::State::Early)
        session.finalStatus_ = event.status;
    if (event.status < 300) {
        if (session.state != InviteSession::State::Early)
            return;
        session.state = InviteSession::State::Connected;
        if (session.ending) {
            // The callee answered as our CANCEL crossed its 200: end the call
            // the user already hung up.
            nua_bye(session.handle, TAG_END());
            return;
        }
        // A 200 without an SDP answer is handed on as an empty one: the
        // handler ends a call it cannot carry media for.
        handler->onAnswer(handle, response, carriesSdp(response) ? response.body() : std::string());
        if (!session.ending)
            handler->onConnected(handle, response);
        return;
    }
    if (event.status == 488 || event.status == 606)
        handler->onOfferRejected(handle, response);
    handler->onFailure(handle, response);
    terminate(session, event.status == 487 ? Reason::LocalCancel : Reason::Rejected, response);
}

void InviteSessionUsage::terminate(InviteSession &session, Reason reason, const SipMessage &related) {
    if (session.terminationReported)
        return;
    session.terminationReported = true;
    session.state = InviteSession::State::Ended;
    stopRinging(session);
    if (handler && (session.client || session.offered))
        handler->onTerminated(InviteSessionHandle(find(session.handle)), reason, related);
}

void InviteSessionUsage::release(nua_handle_t *handle) {
    if (auto session = find(handle))
        stopRinging(*session);
    sessions.erase(handle);
    endpoint.destroyHandle(handle);
}
