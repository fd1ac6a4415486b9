#pragma once

#include "CAppDialogSet.h"
#include "CallModule.h"
#include "ListenerList.h"
#include "MessagingModule.h"
#include "PresenceModule.h"
#include "RegistrationModule.h"
#include "SdpNegotiator.h"
#include "SessionReaper.h"
#include "SipEndpoint.h"
#include "SipMessage.h"

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class ConferencingSession;

// Thrown by the constructor when the SIP side cannot be brought up.
class SipStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one SIP endpoint of the program. Every operation but the constructor
// and shutdown is posted to the dialog thread and carried out there in
// posting order; the caller never waits. Outcomes come back only through
// the listener list.
class SipUserAgent {
public:
    explicit SipUserAgent(ListenerList *listenerList);
    ~SipUserAgent();
    SipUserAgent(const SipUserAgent &) = delete;
    SipUserAgent &operator=(const SipUserAgent &) = delete;

    void registerUser(std::string user, std::string password, std::string host);
    void unregister(std::string user, std::string name, std::string host);
    void call(std::string user, std::string name, std::string host);
    void refer(std::string user, std::string name, std::string host, std::string groupUser, std::string groupHost);
    void subscribe(std::string user, std::string name, std::string host);
    void unsubscribe(std::string user, std::string name, std::string host);
    void sendMessageTo(std::string user, std::string host, std::string text);
    void setMediaIp(std::string ip);
    void startMedia();
    // Once the call the media runs for has ended, the media thread stops
    // and a fresh idle session takes its place; otherwise nothing.
    void renewMediaSession();
    void setRecordFile(std::string file, bool on);
    void setInputFile(std::string file, bool on);
    // These four name the call's peer: each acts only on a call with that
    // peer, and does nothing when the call is another one or gone.
    void acceptIncomingCall(std::string user, std::string host);
    void rejectIncomingCall(std::string user, std::string host);
    void processAnswer(std::string user, std::string host);
    void endCall(std::string user, std::string host);
    // Main thread, once, at the end: blocks until the dialog thread, the
    // media thread and the stack have stopped. False when the dialog thread
    // or the stack did not stop within SipEndpoint::stopLimit: they are left
    // running, and the process must end without waiting for them.
    bool shutdown();

    // Runs `command` on the dialog thread after everything posted before it.
    void post(std::function<void()> command);
    int sipPort() const { return endpoint.port(); }
    // The RTP port offered to every call; 0 before the first registerUser.
    int rtpPort() const { return localRtpPort; }
    // Dialog thread. The own address of record, nothing before registerUser.
    const std::optional<SipUri> &addressOfRecord() const { return localAor; }

private:
    void doRegisterUser(const std::string &user, const std::string &password, const std::string &host);
    void initLocalSdp();
    void applyMediaIp(const std::string &ip);
    void doStartMedia();
    void doRenewMediaSession();
    // The running media goes; a fresh idle session takes its place.
    void retireMediaSession();
    void stopMediaSession();
    // Points the media at the peer of the remote description.
    void followRemoteMedia();
    // The peer's address, or nothing (with a line on stderr) when the text
    // makes no SIP URI.
    static std::optional<SipUri> peerAddress(const std::string &user, const std::string &host);
    // Posts `send` with the own address and the peer's; nothing is sent
    // before the first registerUser or when the peer makes no SIP URI, and
    // `notSent` then learns whether the missing registration was why.
    void postToPeer(std::string user, std::string host,
                    std::function<void(const SipUri &from, const SipUri &target)> send,
                    std::function<void(bool notRegistered)> notSent = {});
    // Posts `act` with the peer's address; nothing when it makes no SIP URI.
    void postWithPeer(std::string user, std::string host, std::function<void(const SipUri &peer)> act);
    // The own address of record, or nothing before the first registerUser.
    std::optional<SipUri> ownAddress() const;

    ListenerList *listenerList;
    SipEndpoint endpoint;
    CAppDialogSetFactory dialogSetFactory;
    std::optional<SipUri> localAor;
    std::string localPassword;
    std::unique_ptr<RegistrationModule> registrationModule;
    std::unique_ptr<SdpNegotiator> sdpNegotiator;
    std::unique_ptr<CallModule> callModule;
    std::unique_ptr<PresenceModule> presenceModule;
    std::unique_ptr<MessagingModule> messagingModule;
    std::unique_ptr<ConferencingSession> mediaSession;
    SessionReaper retiredSessions;
    std::string inputWavFile;
    std::string recordWavFile;
    std::string localUser;
    std::atomic<int> localRtpPort{0};
    bool mediaStarted = false; // since the last renewal
    bool stopped = false;
    bool stoppedInTime = true;
};
