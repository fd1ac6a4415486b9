#pragma once

#include "InviteSessionUsage.h"
#include "ListenerList.h"
#include "SdpNegotiator.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

#include <functional>
#include <memory>
#include <string>

// Turns invite-session events into listener reports and keeps the sessions
// and the remote SDP the call operations work on. The system carries one
// call at a time: each new session replaces the one before.
class sip_session_handler : public InviteSessionHandler {
public:
    // Whether an answer gives the call common ground with us.
    using AnswerCheck = std::function<bool(const std::string &sdp)>;

    sip_session_handler(InviteSessionUsage &usage, ListenerList *listenerList, AnswerCheck answerUsable)
        : usage(usage), listenerList(listenerList), answerUsable(std::move(answerUsable)) {}

    void onNewSession(ClientInviteSessionHandle session, OfferAnswerType type, const SipMessage &response) override;
    void onNewSession(ServerInviteSessionHandle session, OfferAnswerType type, const SipMessage &invite) override;
    void onFailure(ClientInviteSessionHandle session, const SipMessage &response) override;
    void onProvisional(ClientInviteSessionHandle session, const SipMessage &response) override;
    void onConnected(ClientInviteSessionHandle session, const SipMessage &response) override;
    void onConnected(InviteSessionHandle session, const SipMessage &ack) override;
    void onTerminated(InviteSessionHandle session, TerminatedReason reason, const SipMessage &related) override;
    void onAnswer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) override;
    void onOffer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) override;
    void onOfferRejected(InviteSessionHandle session, const SipMessage &response) override;

    std::string getRemoteSdp() const { return remoteSdp; }

    ServerInviteSessionHandle pendingServerSession;
    InviteSessionHandle currentSession;

private:
    InviteSessionUsage &usage;
    std::string remoteSdp;
    ListenerList *listenerList;
    AnswerCheck answerUsable;
};

// Places, answers, rejects, refers and ends calls.
class CallModule {
public:
    CallModule(SipEndpoint *endpoint, SdpNegotiator *negotiator, ListenerList *listenerList);

    // Dialog thread.
    void invite(const SipUri &from, const SipUri &target, const std::string &password);
    void hangUp();
    void refer(const SipUri &referTo);
    void reject();
    void accept();
    void processAnswer();

    // Where the NOTIFYs reporting on our REFERs go (the "refer" subscription handler).
    void setReferNotifyHandler(InviteSessionUsage::ReferNotifyHandler handler);
    // Told when an accepted new offer inside the call changed the remote
    // description, so the running media can follow it.
    void setMediaChangeHandler(std::function<void()> handler);

private:
    void init();
    // Our SDP when the offer has common ground with ours; the negotiator
    // keeps what it had when there is none.
    std::optional<std::string> answerReoffer(const std::string &offer);

    ListenerList *listenerList;
    SipEndpoint *endpoint;
    SdpNegotiator *negotiator;
    InviteSessionUsage usage;
    std::unique_ptr<sip_session_handler> sessionHandler;
    // Our last INVITE, so a hang-up before its answer can cancel it.
    ClientInviteSessionHandle outgoingSession;
    std::function<void()> mediaChanged;
};
