#pragma once

#include "AcceptList.h"
#include "Latch.h"
#include "MediaAddress.h"
#include "MyMIPAudioSessionParams.h"
#include "RtpSocketPair.h"

#include <gst/gst.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WavLoopSource;

// One call's audio: capture (sound input or looped WAV file) -> codec -> RTP out, and
// RTP in -> decoders -> sound output (or a mixer -> WAV file), over one RTP session on
// sockets bound here. Operations return a success flag; the last error text is kept.
class MyMIPAudioSession {
public:
    MyMIPAudioSession();
    virtual ~MyMIPAudioSession();
    MyMIPAudioSession(const MyMIPAudioSession &) = delete;
    MyMIPAudioSession &operator=(const MyMIPAudioSession &) = delete;

    // Loads what sessions are built of in the background, so that the first
    // one starts as fast as later ones (awaitGStreamerPreparation waits for it).
    static void prepare();

    // Null params means the defaults.
    bool init(const MyMIPAudioSessionParams *params = nullptr);
    // Adds a unicast destination; 0.0.0.0, multicast and broadcast are refused.
    bool addDestination(const MediaAddress &address);
    // Makes `address` the one destination, on the fly, and lets the sent RTP
    // through or holds it back. A 0.0.0.0 address (held stream) leaves no
    // destination; its packets are then let in from the new address too.
    bool setDestination(const MediaAddress &address, bool sending);
    bool addToAcceptList(const MediaAddress &address);
    std::string getErrorString() const;

protected:
    // A subclass that reports calls this first in its destructor, before its overrides go.
    void disableReports() { reportsEnabled = false; }

    // Called on a streaming thread when a direction stops; the bodies do nothing.
    virtual void onInputThreadExit(bool error, const std::string &component, const std::string &errorText);
    virtual void onOutputThreadExit(bool error, const std::string &component, const std::string &errorText);

private:
    bool fail(const std::string &text);
    void setErrorString(const std::string &text);
    GstElement *add(const char *factory, const char *name);
    GstElement *addCaps(const char *name, const char *format);
    bool chain(std::initializer_list<GstElement *> elements);

    bool buildInput(const MyMIPAudioSessionParams &params, GstElement *&inputEnd);
    bool buildEncoder(const MyMIPAudioSessionParams &params, GstElement *inputEnd, GstElement *&payloader);
    bool buildRtp(const MyMIPAudioSessionParams &params, GstElement *payloader);
    bool buildOutput(const MyMIPAudioSessionParams &params);
    bool buildRecorder(const MyMIPAudioSessionParams &params, double block);
    // A sound output: the converter a stream is linked to, and the sink behind it.
    struct SoundOutput {
        GstElement *convert = nullptr;
        GstElement *sink = nullptr;
    };
    // What one received stream plays through, released when the stream ends.
    struct ReceiveBranch {
        std::vector<GstElement *> decoding; // depayloader to caps filter
        SoundOutput output;                 // none when recording
        GstPad *mixerPad = nullptr;         // recording: the mixer's pad it feeds (a reference)
    };

    GstElement *addSoundOutput(const std::string &name);
    GstPad *outputFor(ReceiveBranch &branch);
    bool start();
    static void setBaseTime(GstBin *bin, GstClockTime base);

    void deleteAll();
    void stopOutput();
    void stopInput();
    void zeroAll();

    void addReceiveBranch(GstPad *pad, const std::string &stream);
    void releaseReceiveBranch(const std::string &stream);
    void removeFromPipeline(GstElement *element);
    void closeBranches();
    void noteBusError(GstMessage *message);
    static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer self);
    static GstCaps *onRequestPtMap(GstElement *rtpbin, guint session, guint pt, gpointer self);
    static void onPadAdded(GstElement *rtpbin, GstPad *pad, gpointer self);
    static void onPadRemoved(GstElement *rtpbin, GstPad *pad, gpointer self);
    static void onNewJitterBuffer(GstElement *rtpbin, GstElement *jitterBuffer, guint session, guint ssrc,
        gpointer self);
    static GstPadProbeReturn onRtcpSent(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn onRtpOut(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn onEncoderIn(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    bool refuseNonUnicast(const MediaAddress &address);
    static GstPadProbeReturn onRecordEnd(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    bool initialised = false;
    std::atomic<bool> running{false};
    std::atomic<bool> reportsEnabled{true};
    std::atomic<bool> inputEnded{false};
    std::atomic<bool> outputEnded{false};
    // False while the peer holds the call: sent RTP is dropped.
    std::atomic<bool> sendingRtp{true};
    // Set by the first destination: the encoder starts on the first block that can be sent.
    std::atomic<bool> streamStarted{false};
    // Whether a block went into the encoder: only then does the RTP session have a stream to say BYE for.
    std::atomic<bool> encoded{false};

    mutable std::mutex errorLock;
    std::string errorString;
    std::string startError;   // first error raised while the pipeline starts
    std::string buildError;

    GstElement *pipeline = nullptr;
    GstElement *sendSource = nullptr;
    GstElement *rtpBin = nullptr;
    GstElement *rtpSink = nullptr;
    GstElement *rtcpSink = nullptr;
    GstElement *recordMixer = nullptr;
    // Received streams' branches come on streaming threads and go on the RTP
    // session's thread; the lock keeps them and the idle output.
    std::mutex branchLock;
    std::map<std::string, ReceiveBranch> branches; // by stream: session_ssrc_pt
    // An open sound output no stream plays on: the one opened at the start,
    // or the one an ended stream left. The call keeps it for the next stream.
    SoundOutput idleOutput;
    bool branchesClosed = false; // the pipeline is going: it takes every branch with it
    unsigned outputsMade = 0;
    GstElement *wavEncoder = nullptr;
    std::unique_ptr<WavLoopSource> wavInput;
    RtpSocketPair sockets;
    AcceptList acceptList;
    Latch byeSent;
    Latch recordClosed;

    int samplingRate = 0;
    int speexPayloadType = 0;
    int speexClockRate = 0;
    double outputBlock = 0.0;
    guint64 outputLatency = 0;
};

// Reports the end of each direction on the console.
class ImplementationMyMIPAudioSession : public MyMIPAudioSession {
public:
    ~ImplementationMyMIPAudioSession() override;

protected:
    void onInputThreadExit(bool error, const std::string &component, const std::string &errorText) override;
    void onOutputThreadExit(bool error, const std::string &component, const std::string &errorText) override;
};
