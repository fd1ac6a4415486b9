#pragma once

#include "InviteSessionUsage.h"
#include "ListenerList.h"
#include "SdpNegotiator.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

// Turns invite-session events into listener reports and keeps the sessions
// and the remote SDP the call operations work on. The system carries one
// call at a time: while one is established or being set up, a new INVITE
// is refused as busy and the user never hears of it; a newer INVITE
// replaces one that still rings unanswered. Every session end is reported
// with the session's peer and how it ended.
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
    // Ends the session because the user asked to: its end is reported as
    // the user's, however the peer answers.
    void endForUser(const InviteSessionHandle &session);
    void rejectForUser(const ServerInviteSessionHandle &session, int code);

    ServerInviteSessionHandle pendingServerSession;
    InviteSessionHandle currentSession;

private:
    SessionEnd endOf(const InviteSession &session, TerminatedReason reason);

    InviteSessionUsage &usage;
    std::string remoteSdp;
    // Sessions the user asked to end whose end has not come yet.
    std::set<const InviteSession *> endedByUser;
    ListenerList *listenerList;
    AnswerCheck answerUsable;
};

// Places, answers, rejects, refers and ends calls.
class CallModule {
public:
    CallModule(SipEndpoint *endpoint, SdpNegotiator *negotiator, ListenerList *listenerList);

    // Dialog thread.
    // Any call with the same peer is ended first: one call per peer.
    void invite(const SipUri &from, const SipUri &target, const std::string &password);
    // Ends the calls with `peer`, and only those.
    void hangUp(const SipUri &peer);
    void refer(const SipUri &referTo);
    void reject();
    void accept();
    void processAnswer();
    // The session the media was last started for has ended (or none was).
    bool mediaCallOver() const { return !mediaCall.isValid(); }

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
    // The session whose negotiation last started the media.
    InviteSessionHandle mediaCall;
    std::function<void()> mediaChanged;
};
