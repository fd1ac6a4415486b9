// Call set-up time and the click offset between our phone and linphonec, one
// call each way. Each sent file starts with a lone click 0.3 s in, in silence
// until 0.6 s; the offset is where the first sound above the noise lands in
// the other side's recording, less 0.3 s. The two ends start sending and
// recording at different moments of the answer/ACK exchange, so the offset is
// the audio path's delay plus that start skew (negative: the sender started
// first), not a delay on its own.
// Run with the test registrar and PULSE_SERVER set (as tests/interop does).
#include "BenchFigures.h"
#include "InteropPhone.h"
#include "TestSignal.h"

#include <chrono>
#include <iostream>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using interop::LinphonePeer;
using interop::Phone;
using interop::registrar;

namespace {

constexpr double clickAt = 0.3;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void printDelay(const char *direction, const std::string &figure, const std::string &recording) {
    const double click = firstBurst(readWav(recording), 0.1);
    if (click < 0) {
        std::cerr << direction << ": no click found in " << recording << std::endl;
        return;
    }
    std::cout << direction << " click offset in the recording, one call (start skew included):" << std::endl;
    printFigure(figure, {(click - clickAt) * 1000.0}, "ms");
}

struct Run {
    std::string dir = interop::freshRunDir("bench");
    std::string phoneSends = dir + "/phone.wav", linphoneSends = dir + "/linphone.wav";
    std::string phoneHeard = dir + "/at-phone.wav", linphoneHeard = dir + "/at-linphone.wav";
};

bool phoneCalls(Run &run) {
    Phone phone("user83", "secret");
    LinphonePeer linphone({"--autoanswer", "--play", run.linphoneSends, "--record", run.linphoneHeard});
    if (!phone.registered || !linphone.started())
        return false;
    phone.useFiles(run.phoneSends, run.phoneHeard);
    const auto start = Clock::now();
    phone.agent.call(LinphonePeer::user(), LinphonePeer::user(), registrar());
    if (!phone.listener.waitFor("answer "))
        return false;
    phone.agent.processAnswer(LinphonePeer::user(), registrar());
    phone.agent.startMedia();
    if (!phone.listener.waitFor("audio"))
        return false;
    std::cout << "phone -> linphone call set-up (INVITE to answer taken):" << std::endl;
    printFigure("interop.outgoing_setup", {millisecondsSince(start)}, "ms");
    std::this_thread::sleep_for(2s);
    linphone.send("terminate");
    phone.listener.waitFor("terminated ");
    linphone.waitFor("ended");
    phone.stopMedia();
    printDelay("phone -> linphone", "interop.outgoing_call.phone_to_linphone.offset_with_start_skew", run.linphoneHeard);
    printDelay("linphone -> phone", "interop.outgoing_call.linphone_to_phone.offset_with_start_skew", run.phoneHeard);
    return true;
}

bool linphoneCalls(Run &run) {
    Phone phone("user83", "secret");
    LinphonePeer linphone({"--play", run.linphoneSends, "--record", run.linphoneHeard});
    if (!phone.registered || !linphone.started())
        return false;
    phone.useFiles(run.phoneSends, run.phoneHeard);
    const auto start = Clock::now();
    linphone.send("call " + phone.uri());
    if (!phone.listener.waitFor("incomingCall "))
        return false;
    const double ringing = millisecondsSince(start);
    phone.agent.acceptIncomingCall(LinphonePeer::user(), "127.0.0.1:0");
    phone.agent.startMedia();
    if (!linphone.waitFor("Media streams established"))
        return false;
    std::cout << "linphone -> phone call set-up, to our ring and to linphone's media (answered at once)" << std::endl;
    printFigure("interop.incoming_ring", {ringing}, "ms");
    printFigure("interop.incoming_setup", {millisecondsSince(start)}, "ms");
    std::this_thread::sleep_for(2s);
    linphone.send("terminate");
    phone.listener.waitFor("terminated ");
    phone.stopMedia();
    printDelay("phone -> linphone", "interop.incoming_call.phone_to_linphone.offset_with_start_skew", run.linphoneHeard);
    printDelay("linphone -> phone", "interop.incoming_call.linphone_to_phone.offset_with_start_skew", run.phoneHeard);
    return true;
}

} // namespace

int main() {
    Run run;
    if (!writeTestSignal(run.phoneSends, {600.0, {clickAt}}) ||
        !writeTestSignal(run.linphoneSends, {1500.0, {clickAt}}))
        return 1;
    std::cout << "Outgoing call" << std::endl;
    if (!phoneCalls(run)) {
        std::cerr << "Outgoing call failed; see " << run.dir << std::endl;
        return 1;
    }
    Run incoming;
    incoming.phoneSends = run.phoneSends;
    incoming.linphoneSends = run.linphoneSends;
    std::cout << "Incoming call" << std::endl;
    if (!linphoneCalls(incoming)) {
        std::cerr << "Incoming call failed; see " << incoming.dir << std::endl;
        return 1;
    }
    return 0;
}
