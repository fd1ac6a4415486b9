#include "MediaAddress.h"
#include "MyMIPAudioSessionParams.h"
#include "OutputPacing.h"
#include "PayloadFormats.h"

#include <gtest/gtest.h>

TEST(MediaUnits, DefaultParamsDescribeULawAt8000In20msBlocks)
{
    const MyMIPAudioSessionParams p;
    EXPECT_EQ(p.effectiveCompression(), MyMIPAudioSessionParams::ULaw);
    EXPECT_EQ(p.samplingRate(), 8000);
    EXPECT_EQ(p.outgoingPayloadType(), 0);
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

TEST(MediaUnits, ReceiveFormatsByPayloadType)
{
    struct Case { int pt; const char *name; int rate; };
    const Case known[] = {{0, "PCMU", 8000}, {3, "GSM", 8000}, {8, "PCMA", 8000}, {11, "L16", 44100},
                          {97, "SPEEX", 8000}};
    for (const Case &c : known) {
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
