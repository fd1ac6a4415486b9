#pragma once

#include "InviteSessionUsage.h"
#include "ListenerList.h"
#include "SdpNegotiator.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

// The phone's one call: who it is with, its session, how far it got, and
// whether the media runs for it. Every command about a call names its
// peer and acts only on this record.
struct Call {
    enum class State { RingingIn, CallingOut, Established };
    Call(SipUri peer, InviteSessionHandle session, State state)
        : peer(std::move(peer)), session(std::move(session)), state(state) {}

    SipUri peer;
    InviteSessionHandle session;
    State state;
    std::string remoteSdp;    // the peer's offer or answer, as it arrived
    bool mediaAgreed = false; // accepted, or its answer taken: its media may start
    bool hasMedia = false;    // the media runs for it

    bool isWith(const SipUri &other) const;
};

// Turns invite-session events into listener reports and keeps the call
// the call operations work on. The system carries one call at a time:
// while one is established or being set up, a new INVITE is refused as
// busy and the user never hears of it; a newer INVITE replaces one that
// still rings unanswered. Every session end is reported with the
// session's peer and how it ended.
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

    // The call's offer or answer; empty without a call.
    std::string getRemoteSdp() const { return call ? call->remoteSdp : std::string(); }
    // Ends the session because the user asked to: its end is reported as
    // the user's, however the peer answers.
    void endForUser(const InviteSessionHandle &session);
    void rejectForUser(const ServerInviteSessionHandle &session, int code);

    // Views of the call: its session while it rings here, and its session
    // once an offer or answer of the peer's arrived.
    ServerInviteSessionHandle pendingServerSession() const;
    InviteSessionHandle currentSession() const;

    std::optional<Call> call;

private:
    SessionEnd endOf(const InviteSession &session, TerminatedReason reason);
    bool isTheCall(const InviteSessionHandle &session) const;

    InviteSessionUsage &usage;
    // Sessions the user asked to end whose end has not come yet.
    std::set<const InviteSession *> endedByUser;
    ListenerList *listenerList;
    AnswerCheck answerUsable;
};

// Places, answers, rejects, refers and ends calls.
class CallModule {
public:
    CallModule(SipEndpoint *endpoint, SdpNegotiator *negotiator, ListenerList *listenerList);

    // Dialog thread. Each command that names a peer acts only when the call
    // is with that peer, and otherwise does nothing.
    // One call at a time: the call there is ends first, as a hang-up ends it.
    void invite(const SipUri &from, const SipUri &target, const std::string &password);
    void hangUp(const SipUri &peer);
    void refer(const SipUri &referTo);
    void reject(const SipUri &peer);
    // Answers the call ringing here with its own offer.
    void accept(const SipUri &peer);
    // Takes the answer of our call, while it is up.
    void processAnswer(const SipUri &peer);
    // The media may start for the call: it is up, agreed on its media and
    // has none yet. It has from now on.
    bool claimMedia();
    // No call that is still up has the media.
    bool mediaCallOver() const;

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
    std::function<void()> mediaChanged;
};
