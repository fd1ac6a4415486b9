#include "CallModule.h"

#include "CAppDialogSet.h"

#include <iostream>

namespace {

// The other party of the dialog: the sender of a request that reached us,
// the addressee of a response to one of ours.
SipUri remoteParty(const SipMessage &message) {
    return message.raw()->sip_request ? message.from() : message.to();
}

} // namespace

void sip_session_handler::onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage &) {}

void sip_session_handler::onNewSession(ServerInviteSessionHandle session, OfferAnswerType, const SipMessage &) {
    // One call at a time: nothing about the running call changes.
    if (usage.callUnderWay()) {
        usage.reject(session, 486);
        return;
    }
    // One incoming call rings at a time: the one it replaces is told we are busy.
    if (pendingServerSession.isValid())
        usage.reject(pendingServerSession, 486);
    pendingServerSession = session;
}

void sip_session_handler::endForUser(const InviteSessionHandle &session) {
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
    const SipUri &peer = ended->peer();
    listenerList->notifySessionTerminated(peer.user, peer.server(), endOf(*ended, reason));
    // A call that ends takes one still ringing here with it; an incoming
    // INVITE that ends unanswered (cancelled, refused, replaced) ends only itself.
    if (pendingServerSession.isValid() && ended->answered())
        usage.end(pendingServerSession);
}

void sip_session_handler::onAnswer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) {
    std::cout << "Sip_call: onAnswer" << std::endl;
    currentSession = session;
    remoteSdp = sdp;
    if (!answerUsable(sdp)) {
        // Not a silent call the user cannot tell from a working one: it ends
        // here and its end is reported like any other.
        std::cout << "The answer gives no media in common: the call is ended" << std::endl;
        usage.end(session);
        return;
    }
    SipUri peer = message.to();
    listenerList->notifyAnswer(peer.user, peer.server());
}

void sip_session_handler::onOffer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) {
    std::cout << " Incoming Call " << std::endl;
    currentSession = session;
    remoteSdp = sdp;
    SipUri peer = message.from();
    listenerList->notifyIncomingCall(peer.user, peer.server());
}

void sip_session_handler::onOfferRejected(InviteSessionHandle, const SipMessage &response) {
    if (!response.present()) {
        listenerList->notifyOfferRejected("", "");
        return;
    }
    SipUri peer = remoteParty(response);
    listenerList->notifyOfferRejected(peer.user, peer.server());
}

CallModule::CallModule(SipEndpoint *endpoint, SdpNegotiator *negotiator, ListenerList *listenerList)
    : listenerList(listenerList), endpoint(endpoint), negotiator(negotiator), usage(*endpoint) {
    init();
}

void CallModule::init() {
    sessionHandler = std::make_unique<sip_session_handler>(
        usage, listenerList, [this](const std::string &sdp) { return negotiator->accepts(sdp); });
    usage.setHandler(sessionHandler.get());
    usage.setReofferAnswerer([this](const std::string &offer) { return answerReoffer(offer); });
    MasterProfile &profile = endpoint->profile();
    profile.addSupportedOptionTag("replaces");
    profile.addSupportedMethod("REFER");
    profile.addSupportedMimeType("NOTIFY", "message/sipfrag");
}

void CallModule::setReferNotifyHandler(InviteSessionUsage::ReferNotifyHandler handler) {
    usage.setReferNotifyHandler(std::move(handler));
}

void CallModule::setMediaChangeHandler(std::function<void()> handler) {
    mediaChanged = std::move(handler);
}

void CallModule::invite(const SipUri &from, const SipUri &target, const std::string &password) {
    // Calling a peer again replaces the call before.
    hangUp(target);
    MasterProfile &profile = endpoint->profile();
    profile.setDefaultFrom(from.text());
    profile.setDigestCredential(from.host, from.user, password);
    usage.makeInviteSession(target.text(), negotiator->buildSdp(), std::make_unique<CAppDialogSet>());
}

void CallModule::hangUp(const SipUri &peer) {
    for (const InviteSessionHandle &session : usage.sessionsWith(peer))
        sessionHandler->endForUser(session);
}

void CallModule::refer(const SipUri &referTo) {
    if (sessionHandler->currentSession.isValid())
        usage.refer(sessionHandler->currentSession, referTo.text());
}

void CallModule::reject() {
    if (sessionHandler->pendingServerSession.isValid())
        sessionHandler->rejectForUser(sessionHandler->pendingServerSession, 480);
}

void CallModule::accept() {
    const ServerInviteSessionHandle &pending = sessionHandler->pendingServerSession;
    const InviteSessionHandle &current = sessionHandler->currentSession;
    // The caller may have given up meanwhile.
    if (!pending.isValid() || !current.isValid())
        return;
    if (!negotiator->parseRemoteSdp(sessionHandler->getRemoteSdp())) {
        usage.reject(pending, 480);
        return;
    }
    usage.provideAnswer(current, negotiator->buildAnswer());
    usage.accept(pending, 200);
    mediaCall = pending;
    listenerList->notifyCreateNewAudioSession();
}

void CallModule::processAnswer() {
    if (!negotiator->parseRemoteSdp(sessionHandler->getRemoteSdp()))
        return;
    mediaCall = sessionHandler->currentSession;
    listenerList->notifyCreateNewAudioSession();
}

std::optional<std::string> CallModule::answerReoffer(const std::string &offer) {
    // Without common ground the call goes on as it was.
    if (!negotiator->accepts(offer))
        return std::nullopt;
    negotiator->parseRemoteSdp(offer);
    if (mediaChanged)
        mediaChanged();
    return negotiator->buildAnswer();
}
