#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <cstdint>
#include <optional>
#include <string>

#include "MediaAddress.h"

class MyMIPAudioSession;

// The thread in which one call's audio session is set up and kept alive
// until the owner asks it to stop. Started for one call only; the owner then
// calls requestStop, wait, and deletes it.
class ConferencingSession : public QThread {
public:
    ConferencingSession();
    ~ConferencingSession() override;

    void setMediaIp(QString ip);
    void setRecordFile(std::string name);
    void setInputFile(std::string name);
    // The negotiated Speex payload type (dynamic, 96-127) and its clock rate
    // (16000 wide band, 8000 narrow band) used in both directions.
    // Payload type we send Speex with: the peer's number for the codec.
    void setPayloadType(int type);
    // Payload type the peer sends Speex with: our own number for the codec,
    // which may differ from the peer's (it answers with our SDP).
    void setIncomingPayloadType(int type);
    void setClockRate(int rate);
    void setPortBase(int port);
    void setDestinationPort(int port);
    void setRecordEnabled(bool on);
    void setInputFileEnabled(bool on);
    // Where the media goes and whether it is sent (false while the peer
    // holds the call), before the start or on the fly: a running session is
    // pointed at the new destination at once. False, with the error text
    // kept, when the address is no dotted IPv4 unicast or 0.0.0.0 (hold)
    // text, or the running session refuses it.
    bool setPeer(QString ip, int port, bool sending);
    std::string getErrorString() const;

    void requestStop();
    // Loads the media's parts on a thread of its own, once per process, so
    // that the first session starts as fast as later ones. Not done by the
    // sessions themselves: the program starts it once its first window is up,
    // as the loading slows the start down.
    static void prepareInBackground();
    // Returns once that loading, if started, has finished (the owner's shutdown).
    static void awaitPreparation();

protected:
    void run() override;

private:
    void reportInit(bool ok, MyMIPAudioSession *session);
    // Under the lock: hands the peer fields to the running session.
    bool applyPeer();
    // The peer's address from its text; none (error text kept) when media cannot go there.
    std::optional<MediaAddress> peerAddress(const std::string &ip, int port);
    bool fail(std::string text);
    // The running thread reads its settings under the same lock.
    template <typename T> void setLocked(T &field, T value)
    {
        QMutexLocker hold(&lock);
        field = std::move(value);
    }

    int portBase = 0;
    int destinationPort = 0;
    QString mediaIp;
    bool sending = true;
    bool peerApplied = false; // the running session follows setPeer
    std::string errorString;
    MyMIPAudioSession *audioSession = nullptr;
    std::string recordFile;
    std::string inputFile;
    bool recordEnabled = false;
    bool inputFileEnabled = false;
    int payloadType = 0;
    int incomingPayloadType = 0;
    int clockRate = 16000;
    bool stopRequested = false;
    uint16_t closingPort = 0; // port base announced as closing by requestStop
    bool hasRun = false;
    mutable QMutex lock;
    QWaitCondition stopCondition;
};
