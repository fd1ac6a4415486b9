/*
 * Tests the media pieces that need no session: parameter defaults and the rate and payload type
 * derived from the compression type, the choice of output pacing, the dating of bursty packet
 * arrivals, receive formats by payload type, and parsing and classifying dotted addresses. A WAV
 * file looped into fixed blocks is also checked, by pulling it through a GStreamer appsrc/appsink
 * pipeline. Each test runs a table of cases through one function.
 */
#include "BurstDating.h"
#include "MediaAddress.h"
#include "MyMIPAudioSessionParams.h"
#include "OutputPacing.h"
#include "PayloadFormats.h"
#include "GstSupport.h"
#include "WavLoopSource.h"

#include <gst/app/gstappsink.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

TEST(MediaUnits, DefaultParamsDescribeULawAt8000In20msBlocks)
{
    const MyMIPAudioSessionParams p;
    EXPECT_EQ(p.effectiveCompression(), MyMIPAudioSessionParams::ULaw);
    EXPECT_EQ(p.samplingRate(), 8000);
    EXPECT_EQ(p.outgoingPayloadType(), 0);
    // A multiplier of 1 gives 20 ms; the pacing cases show 3 giving 60 ms.
    EXPECT_DOUBLE_EQ(p.inputInterval(), 0.020);
    EXPECT_DOUBLE_EQ(p.outputInterval(), 0.020);
    EXPECT_EQ(p.portbase, 5000);
    EXPECT_FALSE(p.useHighPriority || p.acceptOwnPackets || p.disableInterChainTimer || p.useInputFile
                 || p.recordToFile);
    EXPECT_EQ(p.speexOutgoingPT, 96);
    EXPECT_EQ(p.speexIncomingPT, 96);
    EXPECT_EQ(p.getInputFileName(), "StandardInputFile.wav");
    EXPECT_EQ(p.getOutputFileName(), "StandardOutputFile.wav");
}

TEST(MediaUnits, CompressionGivesRateAndPayloadType)
{
    struct Case { int compression; int speexMode; int rate; int pt; };
    // Compression 0–3 and 5 give fixed rates and static payload types. Speex (4) takes its rate
    // from the mode, 8, 16 or 32 kHz, with mode 5 also at 32 kHz, and uses payload type 96.
    // Out-of-range values 7 and -1 fall back to the uLaw figures.
    const Case cases[] = {
        {0, 1, 8000, 0}, {1, 1, 8000, 8}, {2, 1, 8000, 7}, {3, 1, 8000, 3},
        {4, 0, 8000, 96}, {4, 1, 16000, 96}, {4, 2, 32000, 96}, {4, 5, 32000, 96},
        {5, 1, 44100, 11}, {7, 1, 8000, 0}, {-1, 0, 8000, 0},
    };
    for (const Case &c : cases) {
        MyMIPAudioSessionParams p;
        p.compressionType = c.compression;
        p.speexMode = c.speexMode;
        EXPECT_EQ(p.samplingRate(), c.rate) << "compression " << c.compression << " mode " << c.speexMode;
        EXPECT_EQ(p.outgoingPayloadType(), c.pt) << "compression " << c.compression;
    }
}

TEST(MediaUnits, OutputPacingRule)
{
    struct Case { int in; int out; bool disable; OutputPacing expected; };
    // When the output multiplier is a whole multiple of the input one, the expected value has true
    // and the ratio: 3/6 gives 2. Otherwise, or when disabled, it has false and a timer of output
    // multiplier × 20 ms: 2/3 gives 0.060.
    const Case cases[] = {
        {3, 3, false, {true, 1, 0.0}},
        {3, 6, false, {true, 2, 0.0}},
        {1, 100, false, {true, 100, 0.0}},
        {2, 3, false, {false, 0, 0.060}},
        {6, 3, false, {false, 0, 0.060}},
        {3, 3, true, {false, 0, 0.060}},
        {1, 1, true, {false, 0, 0.020}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chooseOutputPacing(c.in, c.out, c.disable), c.expected)
            << c.in << "/" << c.out << " disabled " << c.disable;
}

// Packets of a 16 kHz stream: arrival in ms and RTP time; dated arrival in ms.
TEST(MediaUnits, BurstDatingSpacesPacketsSentTogether)
{
    struct Packet { double arrivalMs; uint32_t rtpTime; double datedMs; };
    struct Case { const char *name; std::vector<Packet> packets; };
    // A packet that arrives too soon after the previous one is dated by the RTP-time difference
    // over the clock rate: 320 units at 16 kHz is 20 ms. A large jump restarts dating at arrival
    // time. An overtaken packet keeps its arrival time, and a wrap is treated as a forward step.
    const Case cases[] = {
        {"bursts of a 60 ms block", {{0, 0, 0}, {0.1, 320, 20}, {0.2, 640, 40}, {60, 960, 60}, {60.1, 1280, 80}}},
        {"paced with jitter", {{0, 0, 0}, {21, 320, 21}, {39, 640, 39}, {60, 960, 60}}},
        {"restarted stream", {{0, 0, 0}, {0.1, 1000000, 0.1}, {0.2, 1000320, 20.1}}},
        {"overtaken packet", {{0, 0, 0}, {0.1, 640, 40}, {0.2, 320, 0.2}, {0.3, 960, 60}}},
        {"RTP time wraps", {{0, 0xFFFFFF00u, 0}, {0.1, 0xFFFFFF00u + 320, 20}}},
    };
    for (const Case &c : cases) {
        BurstDating dating;
        // Milliseconds become nanoseconds through 1e6.
        for (const Packet &p : c.packets)
            EXPECT_EQ(dating.date(uint64_t(p.arrivalMs * 1e6), p.rtpTime, 16000), uint64_t(p.datedMs * 1e6))
                << c.name << ", packet at " << p.arrivalMs << " ms";
    }
}

TEST(MediaUnits, ReceiveFormatsByPayloadType)
{
    struct Case { int pt; const char *name; int rate; };
    const Case known[] = {{0, "PCMU", 8000}, {3, "GSM", 8000}, {8, "PCMA", 8000}, {11, "L16", 44100},
                          {97, "SPEEX", 8000}};
    for (const Case &c : known) {
        // 97 is the Speex payload type here, at 8 kHz, so 96 and 100 are unknown, as are 7 and 18.
        const auto format = receiveFormatFor(c.pt, 97, 8000);
        ASSERT_TRUE(format) << c.pt;
        EXPECT_EQ(format->encodingName, c.name);
        EXPECT_EQ(format->clockRate, c.rate);
    }
    for (int unknown : {7, 100, 96, 18})
        EXPECT_FALSE(receiveFormatFor(unknown, 97, 8000)) << unknown;
}

TEST(MediaUnits, AddressFromDottedText)
{
    ASSERT_TRUE(MediaAddress::fromText("127.0.0.2", 7000));
    // The IP is held in host byte order.
    EXPECT_EQ(MediaAddress::fromText("127.0.0.2", 7000)->ip, 0x7F000002u);
    EXPECT_EQ(MediaAddress::fromText("127.0.0.2", 7000)->ipText(), "127.0.0.2");
    // What inet_addr takes but is no dotted-decimal address, and what it turns into broadcast.
    for (const char *text : {"not an address", "", "0177.1", "127.1", "0x7f.0.0.1", "127.0.0.01", "1.2.3.4.5",
             "1.2.3.256", " 1.2.3.4", "1.2.3.4/8", "::1"})
        EXPECT_FALSE(MediaAddress::fromText(text, 1)) << text;
    // Media goes to unicast addresses only.
    struct Case { const char *text; bool unicast; bool hold; };
    for (Case c : {Case{"127.0.0.1", true, false}, Case{"223.255.255.255", true, false}, Case{"0.0.0.0", false, true},
             Case{"0.1.2.3", false, false}, Case{"224.0.0.1", false, false}, Case{"239.255.255.255", false, false},
             Case{"255.255.255.255", false, false}}) {
        const auto address = MediaAddress::fromText(c.text, 1);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->isUnicast(), c.unicast) << c.text;
        EXPECT_EQ(address->isHold(), c.hold) << c.text;
    }
}

namespace {

// A 16 kHz mono 16-bit WAV file holding `samples`.
void writeWav(const std::string &path, const std::vector<int16_t> &samples)
{
    // 44-byte header: a RIFF size of 36 plus the data, a 16-byte fmt chunk for PCM mono at 16000
    // Hz, a byte rate of 32000 and a block align of 2 for 16-bit samples. Values are written in
    // host byte order.
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    auto put32 = [](std::ofstream &o, uint32_t v) { o.write(reinterpret_cast<const char *>(&v), 4); };
    auto put16 = [](std::ofstream &o, uint16_t v) { o.write(reinterpret_cast<const char *>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    put32(o, 36 + dataBytes);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, 1);
    put32(o, 16000);
    put32(o, 32000);
    put16(o, 2);
    put16(o, 16);
    o.write("data", 4);
    put32(o, dataBytes);
    o.write(reinterpret_cast<const char *>(samples.data()), dataBytes);
}

} // namespace

TEST(MediaUnits, WavLoopSourceWrapsBlocksAroundTheFile)
{
    std::string error;
    ASSERT_TRUE(ensureGStreamer(error)) << error;
    struct Case { int fileSamples; int blocks; };
    // Files shorter than, equal to and longer than a block, plus a single sample.
    const Case cases[] = {{5, 4}, {8, 3}, {20, 4}, {1, 2}};
    constexpr int blockSamples = 8;  // 0.5 ms at 16 kHz
    for (const Case &c : cases) {
        std::vector<int16_t> file;
        for (int i = 1; i <= c.fileSamples; ++i)
            file.push_back(int16_t(i * 100));
        const std::string path = std::string(MEDIA_TEST_WORKDIR) + "/loop-" + std::to_string(c.fileSamples) + ".wav";
        std::filesystem::create_directories(MEDIA_TEST_WORKDIR);
        writeWav(path, file);
        WavLoopSource source;
        ASSERT_TRUE(source.load(path, 16000, error)) << error;

        GstElement *pipeline = gst_parse_launch("appsrc name=src ! appsink name=sink sync=false", nullptr);
        GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        // The block duration is passed to feed before the pipeline plays.
        source.feed(src, blockSamples / 16000.0);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        for (int b = 0; b < c.blocks; ++b) {
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            ASSERT_NE(sample, nullptr) << "file of " << c.fileSamples << ", block " << b;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            // Each block's timestamp advances by 8/16000 s, which is 500 µs.
            EXPECT_EQ(GST_BUFFER_PTS(buffer), guint64(b) * blockSamples * GST_SECOND / 16000);
            std::vector<int16_t> got(blockSamples);
            ASSERT_EQ(gst_buffer_extract(buffer, 0, got.data(), blockSamples * 2), gsize(blockSamples * 2));
            for (int i = 0; i < blockSamples; ++i)
                EXPECT_EQ(got[i], file[(b * blockSamples + i) % c.fileSamples])
                    << "file of " << c.fileSamples << ", block " << b << ", sample " << i;
            gst_sample_unref(sample);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
}
