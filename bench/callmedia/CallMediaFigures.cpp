// The figures of call-media-bench.sh, from what it recorded:
//
//   call_media_figures first-rtp CAPTURE.pcap REGISTRAR_PORT
//     per call (one INVITE dialog through the registrar), from the callee's 200 OK to the INVITE
//     to the first RTP packet each side sends to the other, as seen on the
//     wire; a packet counts for the call when its SSRC was not heard from
//     that port before the 200 OK. A side that sent nothing in its call
//     counts with the time until the call's BYE and is reported.
//   call_media_figures cpu SAMPLES
//     lines "<program|bare> <phones %core> <sound server %core> <switches/s>
//     <share of the two speakers playing, %>", in pairs of one call each;
//     the ratios are taken per pair; the speakers figure is the worst call.
//
// Exits non-zero when nothing could be measured.
#include "BenchFigures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Datagram {
    double time = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    std::string payload;
};

uint32_t read32(const unsigned char *p, bool swap)
{
    return swap ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The IPv4 UDP datagrams of a tcpdump capture (loopback: Ethernet or Linux cooked frames).
std::vector<Datagram> readCapture(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Datagram> datagrams;
    if (data.size() < 24)
        return datagrams;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const uint32_t magic = read32(bytes, false);
    const bool swap = magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1;
    const bool nanoseconds = magic == 0xa1b23c4d || magic == 0x4d3cb2a1;
    const uint32_t linkType = read32(bytes + 20, swap);
    const size_t linkHeader = linkType == 1 ? 14 : linkType == 113 ? 16 : linkType == 276 ? 20 : 0;
    for (size_t at = 24; at + 16 <= data.size();) {
        const double time = read32(bytes + at, swap) + read32(bytes + at + 4, swap) / (nanoseconds ? 1e9 : 1e6);
        const size_t length = read32(bytes + at + 8, swap);
        const unsigned char *frame = bytes + at + 16;
        at += 16 + length;
        if (at > data.size() || length < linkHeader + 28)
            break;
        const unsigned char *ip = frame + linkHeader;
        if ((ip[0] >> 4) != 4 || ip[9] != 17)
            continue;
        const size_t ipLength = size_t(ip[0] & 0x0f) * 4;
        const unsigned char *udp = ip + ipLength;
        if (udp + 8 > frame + length)
            continue;
        Datagram d;
        d.time = time;
        d.sourcePort = uint16_t(udp[0] << 8 | udp[1]);
        d.destinationPort = uint16_t(udp[2] << 8 | udp[3]);
        d.payload.assign(reinterpret_cast<const char *>(udp + 8), frame + length - (udp + 8));
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

std::optional<std::string> headerValue(const std::string &message, const std::string &name)
{
    const size_t at = message.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return std::nullopt;
    const size_t start = message.find_first_not_of(' ', at + name.size() + 3);
    return message.substr(start, message.find("\r\n", start) - start);
}

int audioPort(const std::string &message)
{
    const size_t at = message.find("m=audio ");
    return at == std::string::npos ? 0 : std::atoi(message.c_str() + at + 8);
}

struct Call {
    double invite = 0, ok = 0, bye = 0;
    int callerPort = 0, calleePort = 0;
};

// Calls in the order of their INVITEs; only the first copy of each message
// counts (the proxy forwards a second one).
std::vector<Call> callsOf(const std::vector<Datagram> &datagrams, int registrarPort)
{
    std::map<std::string, Call> byId;
    std::vector<std::string> order;
    for (const Datagram &d : datagrams) {
        if (d.sourcePort != registrarPort && d.destinationPort != registrarPort)
            continue;
        const std::string &m = d.payload;
        const auto id = headerValue(m, "Call-ID");
        const auto cseq = headerValue(m, "CSeq");
        if (!id || !cseq)
            continue;
        if (m.rfind("INVITE ", 0) == 0 && audioPort(m) && !byId.count(*id)) {
            order.push_back(*id);
            byId[*id].invite = d.time;
            byId[*id].callerPort = audioPort(m);
        } else if (m.rfind("SIP/2.0 200", 0) == 0 && cseq->find("INVITE") != std::string::npos
                   && byId.count(*id) && !byId[*id].ok && audioPort(m)) {
            byId[*id].ok = d.time;
            byId[*id].calleePort = audioPort(m);
        } else if (m.rfind("BYE ", 0) == 0 && byId.count(*id) && !byId[*id].bye) {
            byId[*id].bye = d.time;
        }
    }
    std::vector<Call> calls;
    for (const std::string &id : order)
        if (byId[id].ok)
            calls.push_back(byId[id]);
    return calls;
}

bool isRtp(const std::string &payload)
{
    // Version 2 with a dynamic payload type, as our Speex is.
    return payload.size() >= 12 && (uint8_t(payload[0]) & 0xc0) == 0x80 && (uint8_t(payload[1]) & 0x7f) >= 96;
}

uint32_t ssrcOf(const std::string &payload)
{
    const auto *p = reinterpret_cast<const unsigned char *>(payload.data());
    return uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
}

// Seconds from the 200 OK to the first packet of a new stream from one side; nothing when none came.
std::optional<double> firstRtp(const std::vector<Datagram> &datagrams, const Call &call, int from, int to)
{
    std::set<uint32_t> before;
    for (const Datagram &d : datagrams) {
        if (d.sourcePort != from || d.destinationPort != to || !isRtp(d.payload))
            continue;
        if (d.time < call.ok)
            before.insert(ssrcOf(d.payload));
        else if (!before.count(ssrcOf(d.payload)) && (!call.bye || d.time <= call.bye))
            return d.time - call.ok;
    }
    return std::nullopt;
}

int firstRtpFigures(const std::string &capture, int registrarPort)
{
    const std::vector<Datagram> datagrams = readCapture(capture);
    const std::vector<Call> calls = callsOf(datagrams, registrarPort);
    if (calls.empty()) {
        std::cerr << "no answered call in " << capture << std::endl;
        return 1;
    }
    std::vector<double> callee, caller, both;
    int silent = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call &c = calls[i];
        const double wholeCall = (c.bye ? c.bye : datagrams.back().time) - c.ok;
        const auto fromCallee = firstRtp(datagrams, c, c.calleePort, c.callerPort);
        const auto fromCaller = firstRtp(datagrams, c, c.callerPort, c.calleePort);
        silent += !fromCallee + !fromCaller;
        callee.push_back(1000 * fromCallee.value_or(wholeCall));
        caller.push_back(1000 * fromCaller.value_or(wholeCall));
        both.push_back(std::max(callee.back(), caller.back()));
        std::printf("call %zu: 200 OK to first RTP: callee %.1f ms%s, caller %.1f ms%s\n", i + 1, callee.back(),
            fromCallee ? "" : " (none before the BYE)", caller.back(), fromCaller ? "" : " (none before the BYE)");
    }
    std::printf("calls one after the other; 200 OK to the first RTP packet sent, seen on loopback\n");
    printFigure("call.ok_to_first_rtp.callee", callee, "ms", "<=100");
    printFigure("call.ok_to_first_rtp.caller", caller, "ms", "<=100");
    printFigure("call.ok_to_first_rtp.both", both, "ms", "<=100");
    if (silent)
        std::printf("%d call sides sent no RTP before their BYE\n", silent);
    return 0;
}

int cpuFigures(const std::string &samples)
{
    std::ifstream in(samples);
    std::map<std::string, std::vector<double>> phones, server, switches, feeder, playing;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind;
        double p = 0, s = 0, w = 0, f = 0, heard = 0;
        if (fields >> kind >> p >> s >> w >> f >> heard) {
            phones[kind].push_back(p);
            server[kind].push_back(s);
            switches[kind].push_back(w);
            feeder[kind].push_back(f);
            playing[kind].push_back(heard);
        }
    }
    const size_t pairs = std::min(phones["program"].size(), phones["bare"].size());
    if (pairs == 0) {
        std::cerr << "no CPU samples in " << samples << std::endl;
        return 1;
    }
    // Program against bare, pair by pair.
    auto pairRatios = [pairs](std::map<std::string, std::vector<double>> &byKind) {
        std::vector<double> ratios;
        for (size_t i = 0; i < pairs; ++i)
            ratios.push_back(byKind["program"][i] / byKind["bare"][i]);
        return ratios;
    };
    const std::vector<double> ratio = pairRatios(phones), serverRatio = pairRatios(server),
                              feederRatio = pairRatios(feeder);
    std::printf("a call microphone to speaker, both ends: the two programs against a bare two-sided pipeline\n");
    printFigure("call.cpu.program", phones["program"], "%core");
    printFigure("call.cpu.bare", phones["bare"], "%core");
    printFigure("call.cpu.ratio", ratio, "x", "<=1.10");
    printFigure("call.sound_server_cpu.program", server["program"], "%core");
    printFigure("call.sound_server_cpu.bare", server["bare"], "%core");
    printFigure("call.sound_server_cpu.ratio", serverRatio, "x", "<=1.00");
    printFigure("call.context_switches.program", switches["program"], "/s");
    printFigure("call.context_switches.bare", switches["bare"], "/s");
    // The feeder does the same work in both windows of a pair: its ratio is
    // how far the machine alone moved the figures above.
    printFigure("call.control.microphone_feeder_cpu.ratio", feederRatio, "x");
    // The phones' ratio with that drift taken out, pair by pair; the goal stays on the plain ratio.
    std::vector<double> steadyRatio;
    for (size_t i = 0; i < pairs; ++i)
        steadyRatio.push_back(ratio[i] / feederRatio[i]);
    printFigure("call.cpu.ratio_per_feeder_ratio", steadyRatio, "x");
    for (const char *kind : {"program", "bare"}) {
        const auto &heard = playing[kind];
        printFigure(std::string("call.speakers_playing.") + kind + ".worst_call",
            {*std::min_element(heard.begin(), heard.end())}, "%");
        printFigure(std::string("call.windows_measured_again.") + kind,
            {double(phones[std::string("unheard-") + kind].size())}, "windows");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "first-rtp" && argc == 4)
        return firstRtpFigures(argv[2], std::atoi(argv[3]));
    if (mode == "cpu" && argc == 3)
        return cpuFigures(argv[2]);
    std::cerr << "usage: call_media_figures first-rtp CAPTURE.pcap REGISTRAR_PORT | cpu SAMPLES" << std::endl;
    return 2;
}
