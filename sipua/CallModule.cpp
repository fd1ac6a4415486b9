/*
 * Keeps the phone's single Call record in sip_session_handler, updates it from invite-session
 * events, and lets CallModule's user commands act on it. A call starts either from invite
 * (CallingOut) or from an incoming onNewSession (RingingIn). onOffer and onAnswer store the peer's
 * SDP; accept or processAnswer hand that SDP to the negotiator and set mediaAgreed, after which
 * claimMedia lets the media start once. onTerminated clears the record when its session ends, and
 * endOf classifies the end, using the endedByUser set that endForUser and rejectForUser fill.
 * Offers arriving inside a running call go through answerReoffer, which init registers on the
 * usage.
 */
#include "CallModule.h"

#include "CAppDialogSet.h"
#include "PeerServer.h"

#include <iostream>

namespace {

// The other party of the dialog: the sender of a request that reached us,
// the addressee of a response to one of ours.
SipUri remoteParty(const SipMessage &message) {
    return message.raw()->sip_request ? message.from() : message.to();
}

} // namespace

bool Call::isWith(const SipUri &other) const {
    // Only the user and server parts are compared, through peer::samePeer; the rest of the two
    // URIs plays no part.
    return peer::samePeer(peer.user, peer.server(), other.user, other.server());
}

ServerInviteSessionHandle sip_session_handler::pendingServerSession() const {
    // A call that is calling out or established yields an empty handle, so isValid tells whether
    // something rings here.
    if (!call || call->state != Call::State::RingingIn)
        return {};
    return ServerInviteSessionHandle(call->session.get());
}

InviteSessionHandle sip_session_handler::currentSession() const {
    // The session counts only once remoteSdp is non-empty, that is after onOffer or onAnswer
    // stored the peer's SDP, and refer acts only then.
    return call && !call->remoteSdp.empty() ? call->session : InviteSessionHandle();
}

bool sip_session_handler::isTheCall(const InviteSessionHandle &session) const {
    // The null check keeps an empty handle from matching a record whose own session pointer is
    // also null.
    return call && session.get() && call->session.get() == session.get();
}

// An outgoing call already got its Call record in CallModule::invite, so nothing is left to do
// here.
void sip_session_handler::onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage &) {}

void sip_session_handler::onNewSession(ServerInviteSessionHandle session, OfferAnswerType, const SipMessage &) {
    // One call at a time: nothing about the running call changes.
    if (usage.callUnderWay()) {
        usage.reject(session, 486);
        return;
    }
    // One incoming call rings at a time: the one it replaces is told we are busy.
    if (ServerInviteSessionHandle ringing = pendingServerSession(); ringing.isValid())
        usage.reject(ringing, 486);
    // emplace replaces the record, so a session that was ringing is no longer the call: its later
    // onTerminated is still reported, but isTheCall fails and it leaves the new record alone.
    call.emplace(session.get()->peer(), session, Call::State::RingingIn);
}

void sip_session_handler::endForUser(const InviteSessionHandle &session) {
    // Recorded before usage.end so the later onTerminated finds it in endOf; an invalid handle is
    // not recorded, since no end would ever come to erase it.
    if (auto ending = session.get(); ending && session.isValid())
        endedByUser.insert(ending.get());
    usage.end(session);
}

void sip_session_handler::rejectForUser(const ServerInviteSessionHandle &session, int code) {
    if (auto ending = session.get(); ending && session.isValid())
        endedByUser.insert(ending.get());
    usage.reject(session, code);
}

SessionEnd sip_session_handler::endOf(const InviteSession &session, TerminatedReason reason) {
    // erase returns 1 only for a recorded session, so each user-requested end is reported as Here
    // once, ahead of any reason the stack gives, and the entry is gone afterwards.
    if (endedByUser.erase(&session))
        return SessionEnd::Here;
    switch (reason) {
    case TerminatedReason::RemoteBye:
    case TerminatedReason::RemoteCancel:
        return SessionEnd::Peer;
    case TerminatedReason::Rejected:
        return refusalEnd(session.finalStatus());
    default:
        return SessionEnd::Dropped;
    }
}

void sip_session_handler::onFailure(ClientInviteSessionHandle, const SipMessage &) {
    // The code is 0 for this failure report and 1 for the two connected reports below.
    listenerList->notifyUserInvite(0, "Call Failed");
}

void sip_session_handler::onProvisional(ClientInviteSessionHandle, const SipMessage &) {}

void sip_session_handler::onConnected(ClientInviteSessionHandle, const SipMessage &) {
    listenerList->notifyUserInvite(1, "Connection Established");
}

void sip_session_handler::onConnected(InviteSessionHandle, const SipMessage &) {
    listenerList->notifyUserInvite(1, "Connected");
}

void sip_session_handler::onTerminated(InviteSessionHandle session, TerminatedReason reason, const SipMessage &) {
    auto ended = session.get();
    if (!ended)
        return;
    // Reset before reporting, so a listener that queries the module during the report already
    // finds no call.
    if (isTheCall(session))
        call.reset();
    const SipUri &peer = ended->peer();
    // endOf also removes the session from endedByUser.
    listenerList->notifySessionTerminated(peer.user, peer.server(), endOf(*ended, reason));
    // A call that ends takes one still ringing here with it; an incoming
    // INVITE that ends unanswered (cancelled, refused, replaced) ends only itself.
    if (ServerInviteSessionHandle ringing = pendingServerSession(); ringing.isValid() && ended->answered())
        usage.end(ringing);
}

void sip_session_handler::onAnswer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) {
    std::cout << "Sip_call: onAnswer" << std::endl;
    if (!isTheCall(session)) {
        // Not the phone's call (it was replaced): it has no business being up.
        usage.end(session);
        return;
    }
    // The SDP and the Established state are kept even when the check below ends the call; the
    // record stays until onTerminated clears it.
    call->remoteSdp = sdp;
    call->state = Call::State::Established;
    if (!answerUsable(sdp)) {
        // Not a silent call the user cannot tell from a working one: it ends
        // here and its end is reported like any other.
        std::cout << "The answer gives no media in common: the call is ended" << std::endl;
        usage.end(session);
        return;
    }
    // The To of the answer names the peer we called.
    SipUri peer = message.to();
    listenerList->notifyAnswer(peer.user, peer.server());
}

void sip_session_handler::onOffer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) {
    std::cout << " Incoming Call " << std::endl;
    // The SDP is kept only for the call's own session, while the incoming report goes out for any
    // session.
    if (isTheCall(session))
        call->remoteSdp = sdp;
    SipUri peer = message.from();
    listenerList->notifyIncomingCall(peer.user, peer.server());
}

void sip_session_handler::onOfferRejected(InviteSessionHandle, const SipMessage &response) {
    // An offer rejected without a response message is reported with empty user and host.
    if (!response.present()) {
        listenerList->notifyOfferRejected("", "");
        return;
    }
    SipUri peer = remoteParty(response);
    listenerList->notifyOfferRejected(peer.user, peer.server());
}

CallModule::CallModule(SipEndpoint *endpoint, SdpNegotiator *negotiator, ListenerList *listenerList)
    : listenerList(listenerList), endpoint(endpoint), negotiator(negotiator), usage(*endpoint) {
    // Members are initialised in declaration order, so usage is already built from *endpoint when
    // init wires the handler into it.
    init();
}

void CallModule::init() {
    // Answers are checked with the negotiator's accepts, the same test answerReoffer applies to
    // offers inside the call.
    sessionHandler = std::make_unique<sip_session_handler>(
        usage, listenerList, [this](const std::string &sdp) { return negotiator->accepts(sdp); });
    usage.setHandler(sessionHandler.get());
    usage.setReofferAnswerer([this](const std::string &offer) { return answerReoffer(offer); });
    MasterProfile &profile = endpoint->profile();
    profile.addSupportedOptionTag("replaces");
    profile.addSupportedMethod("REFER");
    // message/sipfrag is the body type of the NOTIFYs that report on a REFER.
    profile.addSupportedMimeType("NOTIFY", "message/sipfrag");
}

void CallModule::setReferNotifyHandler(InviteSessionUsage::ReferNotifyHandler handler) {
    usage.setReferNotifyHandler(std::move(handler));
}

void CallModule::setMediaChangeHandler(std::function<void()> handler) {
    mediaChanged = std::move(handler);
}

void CallModule::invite(const SipUri &from, const SipUri &target, const std::string &password) {
    std::optional<Call> &call = sessionHandler->call;
    // The old call ends as the user's hang-up, so its end reports as Here; once the new record
    // replaces it, its onTerminated no longer matches isTheCall.
    if (call)
        sessionHandler->endForUser(call->session);
    MasterProfile &profile = endpoint->profile();
    // From and credentials are set on the profile the INVITE is made under, before it is built.
    profile.setDefaultFrom(from.text());
    profile.setDigestCredential(from.host, from.user, password);
    ClientInviteSessionHandle placed =
        usage.makeInviteSession(target.text(), negotiator->buildSdp(), std::make_unique<CAppDialogSet>());
    // When placing fails, no new record is made, and the old one stays until its session's end
    // resets it.
    if (placed.isValid())
        call.emplace(target, placed, Call::State::CallingOut);
}

void CallModule::hangUp(const SipUri &peer) {
    const std::optional<Call> &call = sessionHandler->call;
    if (call && call->isWith(peer))
        sessionHandler->endForUser(call->session);
}

void CallModule::refer(const SipUri &referTo) {
    if (InviteSessionHandle current = sessionHandler->currentSession(); current.isValid())
        usage.refer(current, referTo.text());
}

void CallModule::reject(const SipUri &peer) {
    ServerInviteSessionHandle ringing = sessionHandler->pendingServerSession();
    // pendingServerSession is valid only while call holds a RingingIn record, which is what makes
    // dereferencing call here sound.
    if (ringing.isValid() && sessionHandler->call->isWith(peer))
        sessionHandler->rejectForUser(ringing, 480);
}

void CallModule::accept(const SipUri &peer) {
    ServerInviteSessionHandle ringing = sessionHandler->pendingServerSession();
    // The caller may have given up meanwhile, or a newer caller replaced it.
    if (!ringing.isLive() || !sessionHandler->call->isWith(peer))
        return;
    Call &call = *sessionHandler->call;
    if (!negotiator->parseRemoteSdp(sessionHandler->getRemoteSdp())) {
        // usage.reject is used instead of rejectForUser, so this end is not entered in endedByUser
        // and is reported by the stack's reason.
        usage.reject(ringing, 480);
        return;
    }
    // The answer SDP is handed to the session before the 200 is sent.
    usage.provideAnswer(ringing, negotiator->buildAnswer());
    usage.accept(ringing, 200);
    call.state = Call::State::Established;
    call.mediaAgreed = true;
    listenerList->notifyCreateNewAudioSession();
}

void CallModule::processAnswer(const SipUri &peer) {
    std::optional<Call> &call = sessionHandler->call;
    // The peer may have hung up since it answered.
    if (!call || call->state != Call::State::Established || !call->session.isLive() || !call->isWith(peer))
        return;
    // On a parse failure mediaAgreed stays false, so claimMedia keeps refusing.
    if (!negotiator->parseRemoteSdp(sessionHandler->getRemoteSdp()))
        return;
    call->mediaAgreed = true;
    listenerList->notifyCreateNewAudioSession();
}

bool CallModule::claimMedia() {
    std::optional<Call> &call = sessionHandler->call;
    // hasMedia turns true on the first successful claim, and every later claim returns false until
    // a new Call record replaces this one.
    if (!call || !call->mediaAgreed || call->hasMedia || !call->session.isLive())
        return false;
    call->hasMedia = true;
    return true;
}

bool CallModule::mediaCallOver() const {
    const std::optional<Call> &call = sessionHandler->call;
    // This is also true when the session handle is no longer valid but onTerminated has not yet
    // reset the record.
    return !call || !call->hasMedia || !call->session.isValid();
}

std::optional<std::string> CallModule::answerReoffer(const std::string &offer) {
    // Without common ground the call goes on as it was.
    if (!negotiator->accepts(offer))
        return std::nullopt;
    negotiator->parseRemoteSdp(offer);
    // Runs after the parse, so the handler sees the new remote description.
    if (mediaChanged)
        mediaChanged();
    return negotiator->buildAnswer();
}
