#include "ConferencingSession.h"

#include "ClosingPorts.h"
#include "GstSupport.h"

#include "MediaAddress.h"
#include "MyMIPAudioSession.h"
#include "MyMIPAudioSessionParams.h"

#include <QMutexLocker>

#include <chrono>
#include <iostream>

namespace {

constexpr int defaultSpeexPayloadType = 100;

// A payload type outside the dynamic range cannot be Speex: keep our own default.
int speexPayloadTypeFor(int negotiated)
{
    return negotiated >= 96 && negotiated <= 127 ? negotiated : defaultSpeexPayloadType;
}

} // namespace

ConferencingSession::ConferencingSession() = default;

ConferencingSession::~ConferencingSession()
{
    delete audioSession;
    if (closingPort)
        ClosingPorts::remove(closingPort, this);
}

void ConferencingSession::setMediaIp(QString ip)
{
    setLocked(mediaIp, std::move(ip));
}

void ConferencingSession::setRecordFile(std::string name)
{
    setLocked(recordFile, std::move(name));
}

void ConferencingSession::setInputFile(std::string name)
{
    setLocked(inputFile, std::move(name));
}

void ConferencingSession::setPayloadType(int type)
{
    setLocked(payloadType, type);
}

void ConferencingSession::setIncomingPayloadType(int type)
{
    setLocked(incomingPayloadType, type);
}

void ConferencingSession::setClockRate(int rate)
{
    setLocked(clockRate, rate);
}

void ConferencingSession::setPortBase(int port)
{
    setLocked(portBase, port);
}

void ConferencingSession::setDestinationPort(int port)
{
    setLocked(destinationPort, port);
}

void ConferencingSession::setRecordEnabled(bool on)
{
    setLocked(recordEnabled, on);
}

void ConferencingSession::setInputFileEnabled(bool on)
{
    setLocked(inputFileEnabled, on);
}

bool ConferencingSession::setPeer(QString ip, int port, bool sendMedia)
{
    QMutexLocker hold(&lock);
    if (!peerAddress(ip.toStdString(), port))
        return false;
    mediaIp = std::move(ip);
    destinationPort = port;
    sending = sendMedia;
    return !peerApplied || applyPeer();
}

std::optional<MediaAddress> ConferencingSession::peerAddress(const std::string &ip, int port)
{
    const std::optional<MediaAddress> peer = MediaAddress::fromText(ip, static_cast<uint16_t>(port));
    if (!peer || (!peer->isHold() && !peer->isUnicast())) {
        fail("No media towards \"" + ip + "\": not a dotted IPv4 unicast address");
        return std::nullopt;
    }
    return peer;
}

std::string ConferencingSession::getErrorString() const
{
    QMutexLocker hold(&lock);
    return errorString;
}

bool ConferencingSession::fail(std::string text)
{
    errorString = std::move(text);
    return false;
}

bool ConferencingSession::applyPeer()
{
    const std::optional<MediaAddress> peer = peerAddress(mediaIp.toStdString(), destinationPort);
    if (!peer)
        return false;
    if (!audioSession->setDestination(*peer, sending))
        return fail(audioSession->getErrorString());
    return true;
}

void ConferencingSession::requestStop()
{
    QMutexLocker hold(&lock);
    // From here until the destructor has closed them, the ports are on their way out.
    if (!closingPort && portBase) {
        closingPort = static_cast<uint16_t>(portBase);
        ClosingPorts::add(closingPort, this);
    }
    stopRequested = true;
    stopCondition.wakeAll();
}

void ConferencingSession::prepareInBackground()
{
    MyMIPAudioSession::prepare();
}

void ConferencingSession::awaitPreparation()
{
    awaitGStreamerPreparation();
}

void ConferencingSession::reportInit(bool ok, MyMIPAudioSession *session)
{
    if (!ok)
        std::cerr << session->getErrorString() << std::endl;
}

void ConferencingSession::run()
{
    lock.lock();
    if (hasRun) {
        lock.unlock();
        return;
    }
    hasRun = true;
    const int port = portBase;
    const int peerPort = destinationPort;
    const QString peerIp = mediaIp;
    const int speexPt = speexPayloadTypeFor(payloadType);
    const int speexIncomingPt = speexPayloadTypeFor(incomingPayloadType);
    const bool narrowBand = clockRate == 8000;
    const bool useInputFile = inputFileEnabled;
    const bool record = recordEnabled;
    const std::string input = inputFile;
    const std::string output = recordFile;
    lock.unlock();

    std::cout << "Start sending..." << std::endl;
    std::cout << "Start sending to port " << peerPort << std::endl;

    // An ending session of this process may still hold the ports: it lets go
    // once its BYE and its recording's end have had their time.
    ClosingPorts::waitUntilFree(static_cast<uint16_t>(port), this, std::chrono::milliseconds(6000));

    MyMIPAudioSessionParams params;
    auto *session = new ImplementationMyMIPAudioSession;
    {
        QMutexLocker hold(&lock);
        audioSession = session;
    }
    params.portbase = static_cast<uint16_t>(port);
    params.compressionType = MyMIPAudioSessionParams::Speex;
    params.speexMode = narrowBand ? 0 : 1;
    params.speexOutgoingPT = static_cast<uint8_t>(speexPt);
    params.speexIncomingPT = static_cast<uint8_t>(speexIncomingPt);
    if (useInputFile) {
        params.useInputFile = true;
        params.setInputFileName(input);
    }
    if (record) {
        params.recordToFile = true;
        params.setOutputFileName(output);
    }
    // 60 ms blocks each way.
    params.inputMultiplier = params.outputMultiplier = 3;
    params.acceptOwnPackets = true;
    params.useHighPriority = true;

    const bool ok = session->init(&params);
    reportInit(ok, session);
    std::cout << "Audio init: " << (ok ? 1 : 0) << std::endl;

    std::cout << "Receiver ontvangt van poort " << peerPort;
    std::cout << "Destination init: " << peerIp.toStdString() << peerPort << std::endl;

    QMutexLocker hold(&lock);
    // From here on setPeer reaches the session; the peer may have moved since the copy above.
    if (ok) {
        peerApplied = true;
        if (!applyPeer())
            std::cerr << errorString << std::endl;
    }
    while (!stopRequested)
        stopCondition.wait(&lock);
}
