#pragma once
// Checks shared by the interop tests: whose audio a recording holds, and
// what flows while a peer holds the call.

#include "RtpCapture.h"
#include "TestSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace interop {

// The recording holds speech-level audio whose marker is `expected`, not `other`.
inline ::testing::AssertionResult holdsAudioFrom(const std::string &recording, double expected, double other) {
    // The phone closes an ended call's recording in the background, while
    // the next call may start; until then its file writer still holds the
    // audio. Waits up to 5 s for it.
    WavAudio audio = readWav(recording);
    for (int i = 0; i < 50 && audio.seconds() <= 1.0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        audio = readWav(recording);
    }
    if (audio.seconds() <= 1.0)
        return ::testing::AssertionFailure() << recording << " holds " << audio.seconds() << " s";
    const double level = rmsLevel(audio), marker = toneStrength(audio, expected), foreign = toneStrength(audio, other);
    if (level <= 0.02 || marker <= 4 * foreign)
        return ::testing::AssertionFailure() << recording << ": level " << level << ", marker " << marker
                                             << ", other marker " << foreign;
    return ::testing::AssertionSuccess();
}

// The peer holds the call through `hold` and takes it back through `resume`
// (each true once the peer has our answer). While held we send the peer no
// RTP; after the resume RTP flows both ways.
inline void expectSilentHoldAndLiveResume(const RtpCapture &rtp, const std::function<bool()> &hold,
                                          const std::function<bool()> &resume) {
    using namespace std::chrono_literals;
    using Clock = RtpCapture::Clock;
    // Packets already on their way when the answer went out may still arrive.
    constexpr auto settle = 300ms;
    constexpr auto span = 3s;

    ASSERT_TRUE(hold());
    const auto held = Clock::now();
    std::this_thread::sleep_for(settle + span);
    const RtpCapture::Counts during = rtp.between(held + settle, Clock::now());
    EXPECT_EQ(during.toPeer, 0) << "RTP sent to the peer while it held the call";

    ASSERT_TRUE(resume());
    const auto resumed = Clock::now();
    std::this_thread::sleep_for(settle + span);
    const RtpCapture::Counts after = rtp.between(resumed + settle, Clock::now());
    // 3 s at 20 to 60 ms a packet.
    EXPECT_GT(after.toPeer, 20) << "RTP to the peer after the resume";
    EXPECT_GT(after.fromPeer, 20) << "RTP from the peer after the resume";
}

} // namespace interop
