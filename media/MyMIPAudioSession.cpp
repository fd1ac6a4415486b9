#include "MyMIPAudioSession.h"

#include "BurstDating.h"
#include "DescriptorBudget.h"
#include "GstSupport.h"
#include "OutputPacing.h"
#include "PayloadFormats.h"
#include "WavLoopSource.h"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr auto teardownWait = std::chrono::milliseconds(2000);

// How much later than the stream's timing a packet may come and still be
// played. Packets a peer sends together are dated at their send spacing
// (BurstDating), so a peer's bursts use none of it.
constexpr double jitterSeconds = 0.040;

// Descriptors a session opens: its two sockets and the UDP elements'
// wake-ups, the sound server's connections with their wake-ups and shared
// memory (23 at the peak of a start, measured), and a recording's file.
constexpr int sessionDescriptors = 32;

guint64 nanoseconds(double seconds)
{
    return static_cast<guint64>(seconds * GST_SECOND + 0.5);
}

gint64 microseconds(double seconds)
{
    return static_cast<gint64>(seconds * 1e6 + 0.5);
}

std::string rawCaps(const char *format, int rate)
{
    return std::string("audio/x-raw,format=") + format + ",layout=interleaved,channels=1,rate=" + std::to_string(rate);
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The stream a pad of rtpbin carries received audio of (recv_rtp_src_<session>_<ssrc>_<pt>), as
// <session>_<ssrc>_<pt>; none for its other pads.
std::optional<std::string> receivedStream(GstPad *pad)
{
    static const std::string prefix = "recv_rtp_src_";
    const std::string name = GST_PAD_NAME(pad);
    if (!startsWith(name, prefix.c_str()))
        return std::nullopt;
    return name.substr(prefix.size());
}

// Names the device or file behind a start failure, so the text says what to fix.
std::string describeStartFailure(const std::string &element, const std::string &text)
{
    if (element == "input-sound")
        return "Cannot open the sound input: " + text;
    if (element == "output-sound")
        return "Cannot open the sound output: " + text;
    if (element == "output-file")
        return "Cannot write the WAV file: " + text;
    return element + ": " + text;
}

// One received stream's dating, with what its clock rate is looked up by.
struct StreamDating {
    BurstDating dating;
    int speexPayloadType;
    int speexClockRate;
    // The clock rate of the last payload type seen: looked up again only when the type changes.
    int payloadType = -1;
    int clockRate = 0;

    int clockRateFor(int pt)
    {
        if (pt != payloadType) {
            const auto format = receiveFormatFor(pt, speexPayloadType, speexClockRate);
            payloadType = pt;
            clockRate = format ? format->clockRate : 0;
        }
        return clockRate;
    }
};

GstPadProbeReturn dateArrival(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *stream = static_cast<StreamDating *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // The jitter buffer reads the arrival from DTS, or from PTS when there is none.
    const bool hasDts = GST_BUFFER_DTS_IS_VALID(buffer);
    const GstClockTime arrival = hasDts ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!GST_CLOCK_TIME_IS_VALID(arrival) || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return GST_PAD_PROBE_OK;
    const int pt = gst_rtp_buffer_get_payload_type(&rtp);
    const guint32 rtpTime = gst_rtp_buffer_get_timestamp(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    const GstClockTime dated = stream->dating.date(arrival, rtpTime, stream->clockRateFor(pt));
    if (dated == arrival)
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    if (hasDts)
        GST_BUFFER_DTS(buffer) = dated;
    else
        GST_BUFFER_PTS(buffer) = dated;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

} // namespace

MyMIPAudioSession::MyMIPAudioSession() = default;

void MyMIPAudioSession::prepare()
{
    prepareGStreamerInBackground({"pulsesrc", "pulsesink", "audioconvert", "audioresample", "capsfilter", "speexenc",
        "speexdec", "rtpspeexpay", "rtpspeexdepay", "rtpbin", "udpsrc", "multiudpsink", "audiomixer"});
}

MyMIPAudioSession::~MyMIPAudioSession()
{
    reportsEnabled = false;
    deleteAll();
}

void MyMIPAudioSession::onInputThreadExit(bool, const std::string &, const std::string &) {}
void MyMIPAudioSession::onOutputThreadExit(bool, const std::string &, const std::string &) {}

std::string MyMIPAudioSession::getErrorString() const
{
    std::lock_guard<std::mutex> hold(errorLock);
    return errorString;
}

void MyMIPAudioSession::setErrorString(const std::string &text)
{
    std::lock_guard<std::mutex> hold(errorLock);
    errorString = text;
}

bool MyMIPAudioSession::fail(const std::string &text)
{
    setErrorString(text);
    deleteAll();
    return false;
}

bool MyMIPAudioSession::init(const MyMIPAudioSessionParams *given)
{
    if (initialised) {
        setErrorString("Already initialized");
        return false;
    }
    const MyMIPAudioSessionParams defaults;
    const MyMIPAudioSessionParams &params = given ? *given : defaults;
    if (params.inputMultiplier < 1 || params.outputMultiplier < 1) {
        setErrorString("The input and output sampling interval multipliers must be at least 1");
        return false;
    }
    if (params.inputMultiplier > 100 || params.outputMultiplier > 100) {
        setErrorString("The input and output sampling interval multipliers may not exceed 100");
        return false;
    }
    if (params.effectiveCompression() == MyMIPAudioSessionParams::Lpc) {
        setErrorString("LPC (compression type 2, payload type 7) is not supported: no LPC codec is available");
        return false;
    }
    std::string error;
    if (!ensureGStreamer(error) || !descriptorsFree(sessionDescriptors, error))
        return fail(error);

    samplingRate = params.samplingRate();
    speexPayloadType = params.speexIncomingPT;
    speexClockRate = params.speexSamplingRate();
    pipeline = gst_pipeline_new("audio-session");
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &MyMIPAudioSession::onBusMessage, this, nullptr);
    gst_object_unref(bus);

    if (params.useInputFile) {
        wavInput = std::make_unique<WavLoopSource>();
        if (!wavInput->load(params.getInputFileName(), samplingRate, error))
            return fail(error);
    }
    GstElement *inputEnd = nullptr;
    GstElement *payloader = nullptr;
    if (!buildInput(params, inputEnd) || !buildEncoder(params, inputEnd, payloader) || !buildRtp(params, payloader)
        || !buildOutput(params))
        return fail(buildError);
    if (!start())
        return false;
    initialised = true;
    return true;
}

GstElement *MyMIPAudioSession::add(const char *factory, const char *name)
{
    GstElement *element = makeElement(factory, name, buildError);
    if (element)
        gst_bin_add(GST_BIN(pipeline), element);
    return element;
}

GstElement *MyMIPAudioSession::addCaps(const char *name, const char *format)
{
    GstElement *filter = add("capsfilter", name);
    if (filter) {
        GstCaps *caps = gst_caps_from_string(rawCaps(format, samplingRate).c_str());
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    return filter;
}

bool MyMIPAudioSession::chain(std::initializer_list<GstElement *> elements)
{
    GstElement *previous = nullptr;
    for (GstElement *element : elements) {
        if (!element)
            return false;
        if (previous && !gst_element_link(previous, element)) {
            buildError = std::string("Cannot link ") + GST_ELEMENT_NAME(previous) + " to " + GST_ELEMENT_NAME(element);
            return false;
        }
        previous = element;
    }
    return true;
}

bool MyMIPAudioSession::buildInput(const MyMIPAudioSessionParams &params, GstElement *&inputEnd)
{
    if (params.useInputFile) {
        sendSource = add("appsrc", "input-file");
        if (sendSource)
            wavInput->feed(sendSource, params.inputInterval());
        // The file has no clock of its own: its blocks leave at the pace of their timestamps.
        inputEnd = add("clocksync", "input-pace");
        return chain({sendSource, inputEnd});
    }
    sendSource = add("pulsesrc", "input-sound");
    if (sendSource)
        g_object_set(sendSource, "latency-time", microseconds(params.inputInterval()), nullptr);
    inputEnd = addCaps("input-caps", "S16LE");
    return chain({sendSource, add("audioconvert", "input-convert"), add("audioresample", "input-resample"), inputEnd});
}

bool MyMIPAudioSession::buildEncoder(const MyMIPAudioSessionParams &params, GstElement *inputEnd,
                                     GstElement *&payloader)
{
    const auto compression = params.effectiveCompression();
    GstElement *samples = addCaps("input-samples", compression == MyMIPAudioSessionParams::L16 ? "S16BE" : "S16LE");
    GstElement *encoder = nullptr;
    switch (compression) {
    case MyMIPAudioSessionParams::ALaw:
        encoder = add("alawenc", "input-encoder");
        payloader = add("rtppcmapay", "input-payloader");
        break;
    case MyMIPAudioSessionParams::Gsm:
        encoder = add("gsmenc", "input-encoder");
        payloader = add("rtpgsmpay", "input-payloader");
        break;
    case MyMIPAudioSessionParams::Speex:
        encoder = add("speexenc", "input-encoder");
        if (encoder) {
            gst_util_set_object_arg(G_OBJECT(encoder), "mode",
                params.speexMode == 0 ? "nb" : params.speexMode == 1 ? "wb" : "uwb");
            g_object_set(encoder, "quality", 10.0f, "complexity", 1, "vad", TRUE, "dtx", FALSE, nullptr);
        }
        payloader = add("rtpspeexpay", "input-payloader");
        break;
    case MyMIPAudioSessionParams::L16:
        payloader = add("rtpL16pay", "input-payloader");
        break;
    default:
        encoder = add("mulawenc", "input-encoder");
        payloader = add("rtppcmupay", "input-payloader");
        break;
    }
    if (!payloader)
        return false;
    GstPad *encoderIn = gst_element_get_static_pad(samples, "src");
    gst_pad_add_probe(encoderIn, GST_PAD_PROBE_TYPE_BUFFER, &MyMIPAudioSession::onEncoderIn, this, nullptr);
    gst_object_unref(encoderIn);
    // Packets of 20 ms whatever the capture block is.
    g_object_set(payloader, "pt", guint(params.outgoingPayloadType()), "max-ptime", gint64(20 * GST_MSECOND),
        nullptr);
    if (compression == MyMIPAudioSessionParams::L16)
        return chain({inputEnd, add("audioconvert", "input-format"), samples, payloader});
    return chain({inputEnd, add("audioconvert", "input-format"), samples, encoder, payloader});
}

bool MyMIPAudioSession::buildRtp(const MyMIPAudioSessionParams &params, GstElement *payloader)
{
    if (!sockets.bind(params.portbase, buildError))
        return false;
    rtpBin = add("rtpbin", "rtp");
    GstElement *rtpSource = add("udpsrc", "rtp-in");
    GstElement *rtcpSource = add("udpsrc", "rtcp-in");
    rtpSink = add("multiudpsink", "rtp-out");
    rtcpSink = add("multiudpsink", "rtcp-out");
    if (!rtpBin || !rtpSource || !rtcpSource || !rtpSink || !rtcpSink)
        return false;

    // A stream that said BYE, or fell silent for the session's time-out, is
    // dropped, and its pads with it: its branch is then released.
    g_object_set(rtpBin, "latency", guint(jitterSeconds * 1000 + 0.5), "autoremove", TRUE, nullptr);
    g_signal_connect(rtpBin, "request-pt-map", G_CALLBACK(&MyMIPAudioSession::onRequestPtMap), this);
    g_signal_connect(rtpBin, "pad-added", G_CALLBACK(&MyMIPAudioSession::onPadAdded), this);
    g_signal_connect(rtpBin, "pad-removed", G_CALLBACK(&MyMIPAudioSession::onPadRemoved), this);
    g_signal_connect(rtpBin, "new-jitterbuffer", G_CALLBACK(&MyMIPAudioSession::onNewJitterBuffer), this);

    GstCaps *rtpCaps = gst_caps_new_empty_simple("application/x-rtp");
    GstCaps *rtcpCaps = gst_caps_new_empty_simple("application/x-rtcp");
    g_object_set(rtpSource, "socket", sockets.rtp(), "close-socket", FALSE, "caps", rtpCaps, nullptr);
    g_object_set(rtcpSource, "socket", sockets.rtcp(), "close-socket", FALSE, "caps", rtcpCaps, nullptr);
    gst_caps_unref(rtpCaps);
    gst_caps_unref(rtcpCaps);
    g_object_set(rtpSink, "socket", sockets.rtp(), "close-socket", FALSE, "sync", FALSE, "async", FALSE, nullptr);
    g_object_set(rtcpSink, "socket", sockets.rtcp(), "close-socket", FALSE, "sync", FALSE, "async", FALSE, nullptr);
    acceptList.guard(rtpSource);
    acceptList.guard(rtcpSource);

    const bool linked = gst_element_link_pads(payloader, "src", rtpBin, "send_rtp_sink_0")
        && gst_element_link_pads(rtpBin, "send_rtp_src_0", rtpSink, "sink")
        && gst_element_link_pads(rtpBin, "send_rtcp_src_0", rtcpSink, "sink")
        && gst_element_link_pads(rtpSource, "src", rtpBin, "recv_rtp_sink_0")
        && gst_element_link_pads(rtcpSource, "src", rtpBin, "recv_rtcp_sink_0");
    if (!linked) {
        buildError = "Cannot link the RTP session";
        return false;
    }
    GstPad *rtcpOut = gst_element_get_static_pad(rtcpSink, "sink");
    gst_pad_add_probe(rtcpOut, GST_PAD_PROBE_TYPE_BUFFER, &MyMIPAudioSession::onRtcpSent, this, nullptr);
    gst_object_unref(rtcpOut);
    GstPad *rtpOut = gst_element_get_static_pad(rtpSink, "sink");
    gst_pad_add_probe(rtpOut, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &MyMIPAudioSession::onRtpOut, this, nullptr);
    gst_object_unref(rtpOut);
    return true;
}

bool MyMIPAudioSession::buildOutput(const MyMIPAudioSessionParams &params)
{
    const OutputPacing pacing =
        chooseOutputPacing(params.inputMultiplier, params.outputMultiplier, params.disableInterChainTimer);
    const double block = pacing.lockedToInput ? pacing.inputBlocksPerOutput * params.inputInterval()
                                              : pacing.timerPeriod;
    outputBlock = block;
    outputLatency = nanoseconds(jitterSeconds);

    // Opened at the start, so that a sound output that cannot be opened fails the start.
    GstElement *sound = addSoundOutput("output-sound");
    if (!sound)
        return false;
    if (params.recordToFile) {
        // The sound output stays open, but nothing is played.
        if (!buildRecorder(params, block))
            return false;
    } else {
        GstElement *convert = add("audioconvert", "output-convert");
        if (!chain({convert, sound}))
            return false;
        idleOutput = {convert, sound};
    }

    // Locked playback runs on the capture device's clock; otherwise on the system clock.
    GstClock *clock = pacing.lockedToInput ? gst_element_provide_clock(sendSource) : nullptr;
    if (!clock)
        clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
    return true;
}

GstElement *MyMIPAudioSession::addSoundOutput(const std::string &name)
{
    GstElement *sound = add("pulsesink", name.c_str());
    // Outputs join a running pipeline when their stream arrives: none waits for a first block.
    if (sound)
        g_object_set(sound, "latency-time", microseconds(outputBlock), "async", FALSE, nullptr);
    return sound;
}

// Every received stream is mixed into one WAV file. Live mixing produces a
// block every period, silence included, so the file keeps the call's time
// line. Its latency covers the jitter buffer, or streams that join later
// arrive too late and are dropped.
bool MyMIPAudioSession::buildRecorder(const MyMIPAudioSessionParams &params, double block)
{
    const guint64 mixLatency = nanoseconds(jitterSeconds + block);
    recordMixer = gst_element_factory_make_full("audiomixer", "name", "output-mixer", "force-live", TRUE,
        "discont-wait", guint64(0), "output-buffer-duration", nanoseconds(block), "latency", mixLatency, nullptr);
    if (!recordMixer) {
        buildError = "GStreamer element 'audiomixer' is not installed";
        return false;
    }
    gst_bin_add(GST_BIN(pipeline), recordMixer);
    wavEncoder = add("wavenc", "output-wav");
    GstElement *file = add("filesink", "output-file");
    if (!file)
        return false;
    g_object_set(file, "location", params.getOutputFileName().c_str(), "async", FALSE, nullptr);
    // Without the S16LE caps the mixer takes U8 from the WAV branch and saturates.
    if (!chain({recordMixer, addCaps("output-mix-caps", "S16LE"), add("audioconvert", "output-record-convert"),
            addCaps("output-record-caps", "U8"), wavEncoder, file}))
        return false;
    GstPad *fileIn = gst_element_get_static_pad(file, "sink");
    gst_pad_add_probe(fileIn, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &MyMIPAudioSession::onRecordEnd, this, nullptr);
    gst_object_unref(fileIn);
    return true;
}

bool MyMIPAudioSession::start()
{
    // The pipeline hands its clock to the live mixer before it sets the
    // mixer's base time; in between the mixer reads running times from base
    // time 0, races ahead, and then drops every received packet as late.
    // Fixing the base time before the start closes that window.
    GstClock *clock = gst_pipeline_get_pipeline_clock(GST_PIPELINE(pipeline));
    const GstClockTime base = gst_clock_get_time(clock);
    gst_object_unref(clock);
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    setBaseTime(GST_BIN(pipeline), base);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::string text;
        {
            std::lock_guard<std::mutex> hold(errorLock);
            text = startError.empty() ? "Cannot start the audio session" : startError;
        }
        return fail(text);
    }
    sockets.disallowBroadcast();
    running = true;
    return true;
}

void MyMIPAudioSession::setBaseTime(GstBin *bin, GstClockTime base)
{
    gst_element_set_base_time(GST_ELEMENT(bin), base);
    GstIterator *children = gst_bin_iterate_recurse(bin);
    gst_iterator_foreach(
        children,
        [](const GValue *child, gpointer time) {
            gst_element_set_base_time(GST_ELEMENT(g_value_get_object(child)), *static_cast<GstClockTime *>(time));
        },
        const_cast<GstClockTime *>(&base));
    gst_iterator_free(children);
}

bool MyMIPAudioSession::refuseNonUnicast(const MediaAddress &address)
{
    setErrorString("Not a unicast address: " + address.ipText());
    return false;
}

bool MyMIPAudioSession::addDestination(const MediaAddress &address)
{
    if (!initialised) {
        setErrorString("Not initialized");
        return false;
    }
    if (!address.isUnicast())
        return refuseNonUnicast(address);
    const std::string ip = address.ipText();
    g_signal_emit_by_name(rtpSink, "add", ip.c_str(), gint(address.port));
    g_signal_emit_by_name(rtcpSink, "add", ip.c_str(), gint(address.port + 1));
    streamStarted = true;
    return true;
}

bool MyMIPAudioSession::setDestination(const MediaAddress &address, bool sending)
{
    if (!initialised) {
        setErrorString("Not initialized");
        return false;
    }
    if (!address.isHold() && !address.isUnicast())
        return refuseNonUnicast(address);
    sendingRtp = sending;
    g_signal_emit_by_name(rtpSink, "clear");
    g_signal_emit_by_name(rtcpSink, "clear");
    if (address.isHold())
        return true;
    acceptList.add(address);
    return addDestination(address);
}

bool MyMIPAudioSession::addToAcceptList(const MediaAddress &address)
{
    if (!initialised) {
        setErrorString("Not initialized");
        return false;
    }
    acceptList.add(address);
    return true;
}

void MyMIPAudioSession::deleteAll()
{
    if (pipeline) {
        closeBranches();
        if (running) {
            stopOutput();
            stopInput();
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    wavInput.reset();
    sockets.close();
    zeroAll();
}

// Finishes the WAV file: the encoder writes its header only when the stream ends.
void MyMIPAudioSession::stopOutput()
{
    if (!wavEncoder)
        return;
    GstPad *in = gst_element_get_static_pad(wavEncoder, "sink");
    gst_pad_send_event(in, gst_event_new_eos());
    gst_object_unref(in);
    recordClosed.waitFor(teardownWait);
}

// Ending the sent stream makes the RTP session say BYE; wait for that packet to leave.
void MyMIPAudioSession::stopInput()
{
    if (wavInput)
        gst_app_src_end_of_stream(GST_APP_SRC(sendSource));
    else
        gst_element_send_event(sendSource, gst_event_new_eos());
    if (!encoded || !byeSent.waitFor(teardownWait))
        return;
    // The probe saw the BYE inside the sink's chain, which holds the stream lock until it is sent.
    GstPad *rtcpOut = gst_element_get_static_pad(rtcpSink, "sink");
    GST_PAD_STREAM_LOCK(rtcpOut);
    GST_PAD_STREAM_UNLOCK(rtcpOut);
    gst_object_unref(rtcpOut);
}

void MyMIPAudioSession::zeroAll()
{
    pipeline = sendSource = rtpBin = rtpSink = rtcpSink = recordMixer = wavEncoder = nullptr;
    branchesClosed = false;
    running = false;
    inputEnded = outputEnded = false;
    sendingRtp = true;
    streamStarted = encoded = false;
    byeSent.reset();
    recordClosed.reset();
    std::lock_guard<std::mutex> hold(errorLock);
    startError.clear();
}

GstBusSyncReply MyMIPAudioSession::onBusMessage(GstBus *, GstMessage *message, gpointer self)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        static_cast<MyMIPAudioSession *>(self)->noteBusError(message);
    // Nobody reads the bus: dropping keeps it from growing. A dropped message
    // is ours to release; each one holds its source element (the pipeline
    // among them) alive.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void MyMIPAudioSession::noteBusError(GstMessage *message)
{
    GError *err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    const std::string text = takeErrorText(err);
    const std::string component = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
    if (!running) {
        std::lock_guard<std::mutex> hold(errorLock);
        if (startError.empty())
            startError = describeStartFailure(component, text);
        return;
    }
    const bool input = startsWith(component, "input-");
    std::atomic<bool> &ended = input ? inputEnded : outputEnded;
    if (ended.exchange(true) || !reportsEnabled)
        return;
    if (input)
        onInputThreadExit(true, component, text);
    else
        onOutputThreadExit(true, component, text);
}

GstCaps *MyMIPAudioSession::onRequestPtMap(GstElement *, guint, guint pt, gpointer self)
{
    auto *session = static_cast<MyMIPAudioSession *>(self);
    const auto format = receiveFormatFor(int(pt), session->speexPayloadType, session->speexClockRate);
    if (!format)
        return nullptr;
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate", G_TYPE_INT,
        format->clockRate, "encoding-name", G_TYPE_STRING, format->encodingName.c_str(), "payload", G_TYPE_INT,
        int(pt), nullptr);
}

void MyMIPAudioSession::onPadAdded(GstElement *, GstPad *pad, gpointer self)
{
    if (const auto stream = receivedStream(pad))
        static_cast<MyMIPAudioSession *>(self)->addReceiveBranch(pad, *stream);
}

void MyMIPAudioSession::onPadRemoved(GstElement *, GstPad *pad, gpointer self)
{
    if (const auto stream = receivedStream(pad))
        static_cast<MyMIPAudioSession *>(self)->releaseReceiveBranch(*stream);
}

void MyMIPAudioSession::onNewJitterBuffer(GstElement *, GstElement *jitterBuffer, guint, guint, gpointer self)
{
    auto *session = static_cast<MyMIPAudioSession *>(self);
    GstPad *in = gst_element_get_static_pad(jitterBuffer, "sink");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, dateArrival,
        new StreamDating{BurstDating(), session->speexPayloadType, session->speexClockRate},
        [](gpointer data) { delete static_cast<StreamDating *>(data); });
    gst_object_unref(in);
}

// One decoder branch per received stream into an output.
void MyMIPAudioSession::addReceiveBranch(GstPad *pad, const std::string &stream)
{
    const int pt = std::stoi(stream.substr(stream.rfind('_') + 1));
    const auto format = receiveFormatFor(pt, speexPayloadType, speexClockRate);
    if (!format)
        return;

    std::string error;
    auto make = [&](const char *factory, const char *role) {
        return makeElement(factory, ("output-" + std::string(role) + "-" + stream).c_str(), error);
    };
    GstElement *depay = make(format->depayloader, "depay");
    GstElement *decoder = format->decoder ? make(format->decoder, "decoder") : nullptr;
    GstElement *convert = make("audioconvert", "convert");
    GstElement *resample = make("audioresample", "resample");
    GstElement *caps = make("capsfilter", "caps");
    if (!depay || (format->decoder && !decoder) || !convert || !resample || !caps) {
        std::cerr << "Cannot decode payload type " << pt << ": " << error << std::endl;
        for (GstElement *element : {depay, decoder, convert, resample, caps})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        return;
    }
    GstCaps *raw = gst_caps_from_string(rawCaps("S16LE", samplingRate).c_str());
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);

    ReceiveBranch received;
    std::vector<GstElement *> &branch = received.decoding;
    branch.push_back(depay);
    if (decoder)
        branch.push_back(decoder);
    branch.insert(branch.end(), {convert, resample, caps});
    bool linked = true;
    for (GstElement *element : branch)
        gst_bin_add(GST_BIN(pipeline), element);
    for (size_t i = 1; i < branch.size(); ++i)
        linked = linked && gst_element_link(branch[i - 1], branch[i]);
    std::lock_guard<std::mutex> hold(branchLock);
    GstPad *outputIn = outputFor(received);
    GstPad *branchOut = gst_element_get_static_pad(caps, "src");
    linked = linked && outputIn && gst_pad_link(branchOut, outputIn) == GST_PAD_LINK_OK;
    gst_object_unref(branchOut);
    if (outputIn)
        gst_object_unref(outputIn);
    for (auto it = branch.rbegin(); it != branch.rend(); ++it)
        gst_element_sync_state_with_parent(*it);
    branches[stream] = std::move(received);
    GstPad *depayIn = gst_element_get_static_pad(depay, "sink");
    linked = linked && gst_pad_link(pad, depayIn) == GST_PAD_LINK_OK;
    gst_object_unref(depayIn);
    if (!linked)
        std::cerr << "Cannot connect the received stream " << stream << " to an output" << std::endl;
}

// A stream plays on the idle sound output (the one opened at the start, or
// one an ended stream left), or else on a sound output of its own: the sound
// server mixes them, so a call with one peer runs no mixer. A recording mixes
// them into its file. Called with the branch lock held.
GstPad *MyMIPAudioSession::outputFor(ReceiveBranch &branch)
{
    if (recordMixer) {
        branch.mixerPad = gst_element_request_pad_simple(recordMixer, "sink_%u");
        return branch.mixerPad ? GST_PAD(gst_object_ref(branch.mixerPad)) : nullptr;
    }
    SoundOutput output = std::exchange(idleOutput, SoundOutput{});
    if (!output.convert) {
        const std::string number = std::to_string(++outputsMade);
        output = {add("audioconvert", ("output-sound-convert-" + number).c_str()),
            addSoundOutput("output-sound-" + number)};
        const bool made = output.convert && output.sink;
        if (!made || !gst_element_link(output.convert, output.sink)) {
            std::cerr << "Cannot open a sound output for a received stream: "
                      << (made ? "cannot link its converter" : buildError) << std::endl;
            return nullptr;
        }
        gst_element_sync_state_with_parent(output.sink);
        gst_element_sync_state_with_parent(output.convert);
    }
    branch.output = output;
    // Blocks leave the jitter buffer that much after their time stamps; an
    // output told less would count them late and drop them.
    gst_element_send_event(output.sink, gst_event_new_latency(outputLatency));
    return gst_element_get_static_pad(output.convert, "sink");
}

// Runs when the RTP session has dropped a stream, on its own thread; nothing
// flows through the stream's branch any more. The call keeps one sound
// output open for the next stream; any other output is closed.
void MyMIPAudioSession::releaseReceiveBranch(const std::string &stream)
{
    std::lock_guard<std::mutex> hold(branchLock);
    const auto found = branches.find(stream);
    if (branchesClosed || found == branches.end())
        return;
    ReceiveBranch branch = std::move(found->second);
    branches.erase(found);
    for (GstElement *element : branch.decoding)
        removeFromPipeline(element);
    if (branch.mixerPad) {
        gst_element_release_request_pad(recordMixer, branch.mixerPad);
        gst_object_unref(branch.mixerPad);
    }
    if (!branch.output.convert)
        return;
    if (!idleOutput.convert) {
        idleOutput = branch.output;
        return;
    }
    removeFromPipeline(branch.output.convert);
    removeFromPipeline(branch.output.sink);
}

void MyMIPAudioSession::removeFromPipeline(GstElement *element)
{
    gst_element_set_locked_state(element, TRUE);
    gst_element_set_state(element, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), element);
}

// The pipeline's own teardown ends every stream at once: nothing to release
// one by one, only the mixer pads held here.
void MyMIPAudioSession::closeBranches()
{
    std::lock_guard<std::mutex> hold(branchLock);
    branchesClosed = true;
    for (auto &[stream, branch] : branches)
        if (branch.mixerPad)
            gst_object_unref(branch.mixerPad);
    branches.clear();
    idleOutput = {};
}

GstPadProbeReturn MyMIPAudioSession::onRtcpSent(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtcp))
        return GST_PAD_PROBE_OK;
    GstRTCPPacket packet;
    bool bye = false;
    for (bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more && !bye;
         more = gst_rtcp_packet_move_to_next(&packet))
        bye = gst_rtcp_packet_get_type(&packet) == GST_RTCP_TYPE_BYE;
    gst_rtcp_buffer_unmap(&rtcp);
    if (bye)
        static_cast<MyMIPAudioSession *>(self)->byeSent.open();
    return GST_PAD_PROBE_OK;
}

// A predictive decoder (Speex) that misses the first frames of a stream
// starts from a state the encoder never had, and for some inputs it diverges
// into a loud burst lasting a second or more. So nothing is encoded before
// the first packet can reach a peer.
GstPadProbeReturn MyMIPAudioSession::onEncoderIn(GstPad *, GstPadProbeInfo *, gpointer self)
{
    auto *session = static_cast<MyMIPAudioSession *>(self);
    if (!session->streamStarted)
        return GST_PAD_PROBE_DROP;
    session->encoded = true;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn MyMIPAudioSession::onRtpOut(GstPad *, GstPadProbeInfo *, gpointer self)
{
    return static_cast<MyMIPAudioSession *>(self)->sendingRtp ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn MyMIPAudioSession::onRecordEnd(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
        static_cast<MyMIPAudioSession *>(self)->recordClosed.open();
    return GST_PAD_PROBE_OK;
}

ImplementationMyMIPAudioSession::~ImplementationMyMIPAudioSession()
{
    disableReports();
}

void ImplementationMyMIPAudioSession::onInputThreadExit(bool error, const std::string &component,
                                                        const std::string &errorText)
{
    if (error)
        std::cerr << "Input chain thread exited due to an error" << std::endl
                  << "Component: " << component << std::endl
                  << "Error: " << errorText << std::endl;
    else
        std::cout << "InputThread finished without errors..." << std::endl;
}

void ImplementationMyMIPAudioSession::onOutputThreadExit(bool error, const std::string &component,
                                                         const std::string &errorText)
{
    if (error)
        std::cerr << "Output chain thread exited due to an error" << std::endl
                  << "Component: " << component << std::endl
                  << "Error: " << errorText << std::endl;
    else
        std::cout << "OutputThread finished without errors..." << std::endl;
}
