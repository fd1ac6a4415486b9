#pragma once

#include "SipEndpoint.h"
#include "SipMessage.h"

#include <sofia-sip/su_wait.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class InviteSessionUsage;

// One invite session on one NUA handle, from the first INVITE to its end.
class InviteSession {
public:
    InviteSession(nua_handle_t *handle, bool client, SipUri peer)
        : handle(handle), client(client), peer_(std::move(peer)) {}
    bool isClient() const { return client; }
    bool ended() const { return state == State::Ended; }
    // Neither ended nor being ended.
    bool live() const { return state != State::Ended && !ending; }
    // A session of ours, or one of the peer's that we accepted.
    bool answered() const { return client || accepted; }
    // The other party: the addressee of our INVITE, the sender of the peer's.
    const SipUri &peer() const { return peer_; }
    // The final status of the INVITE (ours or the peer's); 0 before it.
    int finalStatus() const { return finalStatus_; }

private:
    friend class InviteSessionUsage;
    // Early: no final answer yet. Answered: our 200 awaits its ACK.
    enum class State { Early, Answered, Connected, Ended };
    nua_handle_t *handle;
    bool client;
    State state = State::Early;
    bool ending = false; // we asked for the end; the stack has not confirmed it
    bool newSessionReported = false;
    bool terminationReported = false;
    bool accepted = false;
    bool offered = false; // the peer's offer was handed to the application
    SipUri peer_;
    int finalStatus_ = 0;
    std::string answer; // our answer to the peer's offer, sent with the 200
    // Runs while the peer's INVITE rings unanswered.
    su_timer_t *ringTimer = nullptr;
    InviteSessionUsage *usage = nullptr;
};

// A reference to a session that may have ended since; ask isValid() before use.
class InviteSessionHandle {
public:
    InviteSessionHandle() = default;
    explicit InviteSessionHandle(std::weak_ptr<InviteSession> session) : session(std::move(session)) {}
    bool isValid() const {
        auto locked = session.lock();
        return locked && !locked->ended();
    }
    // The session is neither ended nor being ended.
    bool isLive() const {
        auto locked = session.lock();
        return locked && locked->live();
    }
    std::shared_ptr<InviteSession> get() const { return session.lock(); }

private:
    std::weak_ptr<InviteSession> session;
};

// The session of an INVITE we sent.
class ClientInviteSessionHandle : public InviteSessionHandle {
public:
    using InviteSessionHandle::InviteSessionHandle;
};

// The session of an INVITE we received.
class ServerInviteSessionHandle : public InviteSessionHandle {
public:
    using InviteSessionHandle::InviteSessionHandle;
};

// What the application is told about its invite sessions, on the dialog
// thread. A message argument may be absent (present() false) where the
// stack ended a session without one.
class InviteSessionHandler {
public:
    enum class OfferAnswerType { None, Offer, Answer };
    // Rejected: the peer refused our INVITE; Refused: we refused the peer's.
    enum class TerminatedReason { Error, LocalBye, RemoteBye, LocalCancel, RemoteCancel, Rejected, Refused };

    virtual ~InviteSessionHandler() = default;
    // Our INVITE got its first answer that opens a dialog.
    virtual void onNewSession(ClientInviteSessionHandle session, OfferAnswerType type, const SipMessage &response) = 0;
    // An INVITE with an offer arrived. A session refused here (reject) never
    // reaches onOffer or onTerminated: the application was not told of it.
    virtual void onNewSession(ServerInviteSessionHandle session, OfferAnswerType type, const SipMessage &invite) = 0;
    // Our INVITE was refused or timed out.
    virtual void onFailure(ClientInviteSessionHandle session, const SipMessage &response) = 0;
    virtual void onProvisional(ClientInviteSessionHandle session, const SipMessage &response) = 0;
    // Calling side: the 200 to our INVITE arrived.
    virtual void onConnected(ClientInviteSessionHandle session, const SipMessage &response) = 0;
    // Called side: the ACK of our 200 arrived.
    virtual void onConnected(InviteSessionHandle session, const SipMessage &ack) = 0;
    virtual void onTerminated(InviteSessionHandle session, TerminatedReason reason, const SipMessage &related) = 0;
    virtual void onAnswer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) = 0;
    virtual void onOffer(InviteSessionHandle session, const SipMessage &message, const std::string &sdp) = 0;
    // The peer refused the offer of our INVITE (488 or 606).
    virtual void onOfferRejected(InviteSessionHandle session, const SipMessage &response) = 0;
};

// The invite-session usage: makes, answers and ends calls on NUA handles,
// sends REFER inside a call and hands the NOTIFYs that report on it on.
class InviteSessionUsage : public SipUsage {
public:
    // Our answer to a new offer inside an established call, or nothing when
    // it cannot be answered (no common codec).
    using ReofferAnswerer = std::function<std::optional<std::string>(const std::string &offer)>;
    // Receives the NOTIFYs of the REFERs we sent; the stack has answered them.
    using ReferNotifyHandler = std::function<void(const SipEvent &notify)>;

    explicit InviteSessionUsage(SipEndpoint &endpoint);
    void setHandler(InviteSessionHandler *handler) { this->handler = handler; }
    void setReofferAnswerer(ReofferAnswerer answerer) { reofferAnswerer = std::move(answerer); }
    void setReferNotifyHandler(ReferNotifyHandler notifyHandler) { referNotifyHandler = std::move(notifyHandler); }

    // Dialog thread. INVITE with the SDP offer to `target` under the profile's
    // default From; an invalid handle when the stack refuses.
    ClientInviteSessionHandle makeInviteSession(const std::string &target, const std::string &sdpOffer,
                                                std::unique_ptr<DialogSet> dialogSet);
    // The answer the next accept of this session carries.
    void provideAnswer(const InviteSessionHandle &session, const std::string &sdpAnswer);
    void accept(const ServerInviteSessionHandle &session, int code = 200);
    // Refuses the peer's unanswered INVITE; the session ends at once.
    void reject(const ServerInviteSessionHandle &session, int code);
    // Ends the session however far it got: CANCEL before the final answer to
    // our INVITE, 480 to an unanswered one of the peer's, BYE once connected.
    void end(const InviteSessionHandle &session);
    void refer(const InviteSessionHandle &session, const std::string &referTo);
    // A call is established or being set up: an INVITE of ours or one of the
    // peer's that we accepted, neither ended nor being ended.
    bool callUnderWay() const;

    void onStackStarted(nua_t *nua) override;
    void onStackStopping() override;
    void onSipEvent(const SipEvent &event) override;

private:
    static void onRingTimeout(su_root_magic_t *, su_timer_t *, su_timer_arg_t *arg);
    void stopRinging(InviteSession &session);
    std::shared_ptr<InviteSession> find(nua_handle_t *handle) const;
    // Answers an INVITE whose offer cannot be answered (415, 406 or 488).
    bool refuseUnanswerable(const SipEvent &event, const SipMessage &invite);
    void onIncomingInvite(const SipEvent &event);
    void onReinvite(const SipEvent &event);
    void onInviteResponse(InviteSession &session, const SipEvent &event);
    void terminate(InviteSession &session, InviteSessionHandler::TerminatedReason reason, const SipMessage &related);
    void release(nua_handle_t *handle);
    void respond(nua_handle_t *handle, int code, const std::string &sdp = {});

    SipEndpoint &endpoint;
    InviteSessionHandler *handler = nullptr;
    ReofferAnswerer reofferAnswerer;
    ReferNotifyHandler referNotifyHandler;
    std::map<nua_handle_t *, std::shared_ptr<InviteSession>> sessions;
};
