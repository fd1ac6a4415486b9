/*
 * Drives the program's SIP endpoint. The constructor sets up the profile, builds the modules and
 * binds a random SIP port. Each public call posts its work to the dialog thread, where it uses the
 * negotiator and the modules. Registration sets the own address and the local SDP, which later
 * calls use. The media session starts per call, is retired once that call is over, and is stopped
 * together with the stack in shutdown.
 */
#include "SipUserAgent.h"

#include "ConferencingSession.h"
#include "SipPorts.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace {

// Mixes the time, process id, thread id and processor clock so that agents started in the same
// second still draw different ports.
void seedRandom() {
    auto thread = std::hash<std::thread::id>()(std::this_thread::get_id());
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()) ^
               static_cast<unsigned>(thread) ^ static_cast<unsigned>(clock()));
}

// Yields 0..32767, the range the port rules expect.
int randomValue() { return std::rand() % 32768; }

} // namespace

SipUserAgent::SipUserAgent(ListenerList *listenerList) : listenerList(listenerList) {
    seedRandom();

    MasterProfile &profile = endpoint.profile();
    profile.setDefaultRegistrationTime(100);
    profile.addSupportedMethod("MESSAGE");
    profile.addSupportedMimeType("MESSAGE", "text/plain");
    endpoint.setDialogSetFactory(&dialogSetFactory);
    // Each variable, when set, overrides a timing default; the retry time is used only when it
    // parses to a positive number.
    if (const char *t1x64 = std::getenv("QUOR_SIP_T1X64_MS"))
        endpoint.setTransactionTimeout(static_cast<unsigned>(std::atoi(t1x64)));
    if (const char *ring = std::getenv("QUOR_SIP_RING_MS"))
        profile.setRingTime(static_cast<unsigned>(std::atoi(ring)));
    if (const char *retry = std::getenv("QUOR_REGISTER_RETRY_S"); retry && std::atoi(retry) > 0)
        profile.setRegistrationRetryTime(static_cast<unsigned>(std::atoi(retry)));

    // The negotiator must exist before the call module, which keeps its pointer; the handlers
    // below are wired before the endpoint starts.
    registrationModule = std::make_unique<RegistrationModule>(&endpoint, listenerList);
    sdpNegotiator = std::make_unique<SdpNegotiator>();
    callModule = std::make_unique<CallModule>(&endpoint, sdpNegotiator.get(), listenerList);
    presenceModule = std::make_unique<PresenceModule>(&endpoint, this, listenerList);
    messagingModule = std::make_unique<MessagingModule>(&endpoint, this, listenerList);
    // NOTIFYs about our REFERs arrive on the call's handle.
    callModule->setReferNotifyHandler([this](const SipEvent &notify) { presenceModule->deliverReferNotify(notify); });
    callModule->setMediaChangeHandler([this] { followRemoteMedia(); });
    // Presence that lapsed while the registrar was away comes back with it.
    registrationModule->setAcceptedHandler([this] { presenceModule->renewLapsed(); });

    std::string error;
    // Each candidate is tried by starting the endpoint on it, so the first port that starts is
    // kept; error is passed to every attempt and quoted in the exception.
    int port = SipPorts::draw(randomValue, SipPorts::sipPortFor,
                              [&](int candidate) { return endpoint.start(candidate, error); });
    if (port < 0)
        throw SipStartError("no usable SIP port after " + std::to_string(SipPorts::maxDraws) +
                            " draws (last: " + error + ")");
    std::cout << "SIP on UDP port " << port << std::endl;

    // An idle session exists from the start, so the file setters have a session to act on before
    // any call.
    mediaSession = std::make_unique<ConferencingSession>();
}

SipUserAgent::~SipUserAgent() { shutdown(); }

void SipUserAgent::post(std::function<void()> command) { endpoint.post(std::move(command)); }

std::optional<SipUri> SipUserAgent::peerAddress(const std::string &user, const std::string &host) {
    SipUri uri = SipUri::ofPeer(user, host);
    if (!uri.valid) {
        std::cerr << "Not a valid SIP address: sip:" << user << "@" << host << std::endl;
        return std::nullopt;
    }
    return uri;
}

std::optional<SipUri> SipUserAgent::ownAddress() const {
    if (!localAor)
        std::cerr << "Not registered yet: nothing sent" << std::endl;
    return localAor;
}

void SipUserAgent::registerUser(std::string user, std::string password, std::string host) {
    post([=] { doRegisterUser(user, password, host); });
}

// The address of record is set before REGISTER goes out, and localUser is set before initLocalSdp,
// which passes it to setUserName.
void SipUserAgent::doRegisterUser(const std::string &user, const std::string &password, const std::string &host) {
    auto aor = peerAddress(user, host);
    if (!aor)
        return;
    localAor = aor;
    localPassword = password;
    presenceModule->setLoggedIn(true);
    registrationModule->sendRegister(*localAor, localPassword);
    localUser = user;
    initLocalSdp();
}

// Runs at every registerUser, so each registration draws a fresh RTP port pair.
void SipUserAgent::initLocalSdp() {
    SessionDescription &local = sdpNegotiator->localDescription;
    local.version = 0;
    sdpNegotiator->setUserName(localUser);
    sdpNegotiator->setSessionId("500");
    sdpNegotiator->setSessionVersion("4");
    sdpNegotiator->setOriginAddress(SipEndpoint::hostAddress());
    sdpNegotiator->setSessionName("QUOR CONFERENCING");
    local.startTime = 0;
    local.stopTime = 0;
    int port = SipPorts::draw(randomValue, SipPorts::rtpPortFor, SipPorts::rtpPairFree);
    // When no free pair is found, an unchecked even port is still taken so that calls get an
    // offer; only the log shows this.
    if (port < 0) {
        std::cerr << "No usable RTP port pair after " << SipPorts::maxDraws << " draws" << std::endl;
        port = SipPorts::rtpPortFor(randomValue());
    }
    local.port = port;
    localRtpPort = port;
    // The 16 kHz entry is listed first; 100 and 97 are the payload numbers our SDP tells the peer
    // to send with.
    sdpNegotiator->setCodecs({{100, "SPEEX", 16000}, {97, "SPEEX", 8000}});
    // Resets the connection address to the host's own address, replacing any earlier setMediaIp.
    applyMediaIp("");
}

// The arguments are ignored: unregisterAll runs whatever is passed.
void SipUserAgent::unregister(std::string, std::string, std::string) {
    post([this] {
        presenceModule->setLoggedIn(false);
        registrationModule->unregisterAll();
    });
}

void SipUserAgent::postToPeer(std::string user, std::string host,
                              std::function<void(const SipUri &from, const SipUri &target)> send,
                              std::function<void(bool notRegistered)> notSent) {
    // Both addresses are resolved when the command runs, so a registerUser posted earlier already
    // counts. notSent(!from) is true whenever the own address is missing, even if the peer's
    // address is also invalid.
    post([=] {
        auto target = peerAddress(user, host);
        auto from = ownAddress();
        if (target && from)
            send(*from, *target);
        else if (notSent)
            notSent(!from);
    });
}

void SipUserAgent::postWithPeer(std::string user, std::string host, std::function<void(const SipUri &peer)> act) {
    post([=] {
        if (auto peer = peerAddress(user, host))
            act(*peer);
    });
}

void SipUserAgent::call(std::string user, std::string, std::string host) {
    postToPeer(
        user, host,
        [this](const SipUri &from, const SipUri &target) { callModule->invite(from, target, localPassword); },
        // The peer's window shows the call did not go out, and why.
        [=](bool notRegistered) {
            // A peer address that makes no SIP URI, with a registration in place, shows as
            // Unreachable.
            listenerList->notifySessionTerminated(user, host,
                                                  notRegistered ? SessionEnd::NotRegistered : SessionEnd::Unreachable);
        });
}

void SipUserAgent::refer(std::string user, std::string, std::string host, std::string, std::string) {
    postWithPeer(user, host, [this](const SipUri &target) { callModule->refer(target); });
}

void SipUserAgent::subscribe(std::string user, std::string name, std::string host) {
    postToPeer(user, host, [this, name](const SipUri &from, const SipUri &target) {
        presenceModule->subscribe(from, target, name);
    });
}

void SipUserAgent::unsubscribe(std::string user, std::string name, std::string host) {
    postToPeer(user, host, [this, name](const SipUri &from, const SipUri &target) {
        presenceModule->unsubscribe(from, target, name);
    });
}

void SipUserAgent::sendMessageTo(std::string user, std::string host, std::string text) {
    postToPeer(
        user, host,
        [this, text](const SipUri &from, const SipUri &target) {
            messagingModule->sendMessage(from, target, localPassword, text);
        },
        [this, user, host, text](bool notRegistered) {
            // Status 0 marks a message that never left; the reason text follows the same test as
            // for the session end.
            listenerList->notifyMessageFailed(user, host, text, 0,
                                              notRegistered ? "Not registered" : "Not a valid SIP address");
        });
}

void SipUserAgent::setMediaIp(std::string ip) {
    post([=] { applyMediaIp(ip); });
}

void SipUserAgent::applyMediaIp(const std::string &ip) {
    sdpNegotiator->setConnectionAddress(ip.empty() ? SipEndpoint::hostAddress() : ip);
}

void SipUserAgent::startMedia() {
    post([this] { doStartMedia(); });
}

void SipUserAgent::doStartMedia() {
    // The call may have ended since it asked for its media, or have it already.
    if (!callModule->claimMedia())
        return;
    // The media of an earlier call that ended has not been renewed yet.
    if (mediaStarted)
        retireMediaSession();
    // Every setting goes in before start(); a file name left empty turns that feature off for this
    // session.
    mediaStarted = true;
    ConferencingSession &session = *mediaSession;
    session.setInputFileEnabled(!inputWavFile.empty());
    if (!inputWavFile.empty())
        session.setInputFile(inputWavFile);
    session.setRecordEnabled(!recordWavFile.empty());
    if (!recordWavFile.empty())
        session.setRecordFile(recordWavFile);
    // We send with the peer's payload number and expect ours on incoming packets; the clock rate
    // is set only when the selected codec has a positive rate.
    session.setPayloadType(sdpNegotiator->selectedPayloadType);
    session.setIncomingPayloadType(sdpNegotiator->selectedLocalPayloadType);
    if (sdpNegotiator->selectedClockRate > 0)
        session.setClockRate(sdpNegotiator->selectedClockRate);
    session.setPortBase(sdpNegotiator->localDescription.port);
    // The peer is set before the thread starts; later media changes reach the session through the
    // call module's handler.
    followRemoteMedia();
    session.start(QThread::InheritPriority);
}

void SipUserAgent::followRemoteMedia() {
    const SessionDescription &remote = sdpNegotiator->remoteDescription;
    // The third argument says whether our media goes to the peer; a refused setting is only
    // logged.
    if (!mediaSession->setPeer(QString::fromStdString(remote.connectionAddress), remote.port,
                               sdpNegotiator->sendsToPeer()))
        std::cerr << mediaSession->getErrorString() << std::endl;
}

void SipUserAgent::renewMediaSession() {
    post([this] { doRenewMediaSession(); });
}

void SipUserAgent::doRenewMediaSession() {
    // Nothing happens while the call the media runs for goes on, or when no media was started.
    if (mediaStarted && callModule->mediaCallOver())
        retireMediaSession();
}

void SipUserAgent::retireMediaSession() {
    // The old session goes to retiredSessions, which shutdown drains later.
    retiredSessions.retire(std::move(mediaSession));
    mediaSession = std::make_unique<ConferencingSession>();
    mediaStarted = false;
}

void SipUserAgent::stopMediaSession() {
    // Does nothing when the session is already gone.
    if (!mediaSession)
        return;
    // Asks the media thread to stop and waits for it before the session is freed.
    mediaSession->requestStop();
    mediaSession->wait();
    mediaSession.reset();
}

void SipUserAgent::setRecordFile(std::string file, bool on) {
    post([=] {
        // The name is kept for sessions started later, where a non-empty name alone turns
        // recording on; on applies only to the current session.
        recordWavFile = file;
        mediaSession->setRecordEnabled(on);
        mediaSession->setRecordFile(file);
    });
}

void SipUserAgent::setInputFile(std::string file, bool on) {
    post([=] {
        // As for recording: the stored name decides for later sessions.
        inputWavFile = file;
        mediaSession->setInputFileEnabled(on);
        mediaSession->setInputFile(file);
    });
}

void SipUserAgent::acceptIncomingCall(std::string user, std::string host) {
    postWithPeer(user, host, [this](const SipUri &peer) { callModule->accept(peer); });
}

void SipUserAgent::rejectIncomingCall(std::string user, std::string host) {
    postWithPeer(user, host, [this](const SipUri &peer) { callModule->reject(peer); });
}

void SipUserAgent::processAnswer(std::string user, std::string host) {
    postWithPeer(user, host, [this](const SipUri &peer) { callModule->processAnswer(peer); });
}

void SipUserAgent::endCall(std::string user, std::string host) {
    postWithPeer(user, host, [this](const SipUri &peer) { callModule->hangUp(peer); });
}

bool SipUserAgent::shutdown() {
    // Later calls, the destructor's included, return the first result without stopping anything
    // again.
    if (stopped)
        return stoppedInTime;
    stopped = true;
    // One deadline covers the drain and the stack stop together.
    const auto deadline = std::chrono::steady_clock::now() + SipEndpoint::stopLimit;
    // A dialog thread that never carried out the drain may still use the
    // media session: it is left alone with the thread.
    if (!endpoint.drainAndDetach(deadline))
        return stoppedInTime = false;
    // With the dialog thread drained, nothing else uses the media. The current session is stopped,
    // the retired ones are awaited, awaitPreparation is waited on, and the stack then stops in the
    // time that remains.
    stopMediaSession();
    retiredSessions.drain();
    ConferencingSession::awaitPreparation();
    return stoppedInTime = endpoint.stopStack(deadline);
}
