#include "WavLoopSource.h"

#include "GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstring>

namespace {

std::string busErrorText(GstElement *pipeline)
{
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!message)
        return {};
    GError *err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    gst_message_unref(message);
    return takeErrorText(err);
}

} // namespace

bool WavLoopSource::load(const std::string &fileName, int samplingRate, std::string &error)
{
    const std::string description = "filesrc name=file ! wavparse ! audioconvert ! audioresample"
        " ! audio/x-raw,format=S16LE,channels=1,rate=" + std::to_string(samplingRate)
        + " ! appsink name=sink sync=false";
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &err);
    if (!pipeline) {
        error = "Cannot read the WAV file: " + takeErrorText(err);
        return false;
    }
    GstElement *file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", fileName.c_str(), nullptr);
    gst_object_unref(file);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");

    samples.clear();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const size_t count = map.size / sizeof(int16_t);
            const size_t start = samples.size();
            samples.resize(start + count);
            std::memcpy(samples.data() + start, map.data, count * sizeof(int16_t));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    const std::string failure = busErrorText(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);

    if (!failure.empty()) {
        error = "Cannot read the WAV file " + fileName + ": " + failure;
        return false;
    }
    if (samples.empty()) {
        error = "The WAV file " + fileName + " holds no audio";
        return false;
    }
    rate = samplingRate;
    return true;
}

void WavLoopSource::feed(GstElement *appsrc, double blockSeconds)
{
    blockSamples = std::max<size_t>(1, static_cast<size_t>(blockSeconds * rate + 0.5));
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
        "interleaved", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, 1, nullptr);
    // Two blocks queued at most: an end of stream then follows the audio at once.
    g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "max-buffers", guint64(2),
        "block", FALSE, nullptr);
    gst_caps_unref(caps);
    g_signal_connect(appsrc, "need-data", G_CALLBACK(&WavLoopSource::onNeedData), this);
}

void WavLoopSource::onNeedData(GstElement *appsrc, guint, gpointer self)
{
    static_cast<WavLoopSource *>(self)->pushBlock(appsrc);
}

void WavLoopSource::pushBlock(GstElement *appsrc)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, blockSamples * sizeof(int16_t), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // Whole runs up to the end of the file, then on from its start.
    for (size_t done = 0; done < blockSamples;) {
        const size_t run = std::min(blockSamples - done, samples.size() - position);
        std::memcpy(map.data + done * sizeof(int16_t), samples.data() + position, run * sizeof(int16_t));
        done += run;
        position += run;
        if (position == samples.size())
            position = 0;
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(samplesSent, GST_SECOND, rate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(blockSamples, GST_SECOND, rate);
    samplesSent += blockSamples;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}
