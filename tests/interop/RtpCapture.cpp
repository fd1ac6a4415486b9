/*
 * Runs tcpdump on loopback, filtered to the peer's UDP port range, and writes its line-per-packet
 * output to rtp.txt in the given directory. Packets are then counted from that log. The
 * constructor polls the log until tcpdump reports it is listening. Each call to between re-reads
 * the whole log, so counts cover everything captured up to that moment. Only even, RTP ports are
 * counted; RTCP on the odd ports is ignored.
 */
#include "RtpCapture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace interop {

namespace {

std::string captureFilter(std::pair<int, int> ports) {
    return "udp and portrange " + std::to_string(ports.first) + "-" + std::to_string(ports.second);
}

std::string contents(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "127.0.0.1.34800" -> 34800; -1 when there is no port.
int portOf(const std::string &endpoint) {
    // The port follows the last dot, as in "127.0.0.1.34800".
    const size_t dot = endpoint.rfind('.');
    return dot == std::string::npos ? -1 : std::atoi(endpoint.c_str() + dot + 1);
}

} // namespace

RtpCapture::RtpCapture(const std::string &dir, std::pair<int, int> peerPorts)
    : log_(dir + "/rtp.txt"), ports_(peerPorts),
      // -l: one line per packet as it comes; -tt: Unix time stamps.
      tcpdump_({"/usr/bin/timeout", "600", "tcpdump", "-l", "-n", "-tt", "-i", "lo", captureFilter(peerPorts)},
               log_) {
    // At most 100 polls of 50 ms, about 5 s; after that started_ stays false.
    for (int i = 0; i < 100 && !started_; ++i) {
        started_ = contents(log_).find("listening on lo") != std::string::npos;
        if (!started_)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

RtpCapture::Counts RtpCapture::between(Clock::time_point from, Clock::time_point to) const {
    // Both bounds become Unix seconds as doubles, the scale of tcpdump's -tt stamps, and both ends
    // count as inside.
    const double start = std::chrono::duration<double>(from.time_since_epoch()).count();
    const double end = std::chrono::duration<double>(to.time_since_epoch()).count();
    // 1797257809.018203 IP 127.0.0.1.54739 > 127.0.0.1.39999: UDP, length 3
    Counts counts;
    std::istringstream lines(contents(log_));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double time = 0;
        std::string ip, source, arrow, destination;
        // Skips any line not shaped "time IP source > destination", such as the "listening on"
        // header.
        if (!(fields >> time >> ip >> source >> arrow >> destination) || ip != "IP" || arrow != ">")
            continue;
        if (time < start || time > end)
            continue;
        // The destination ends in a colon ("127.0.0.1.39999:"), which is cut before the port is
        // read. It is checked first, so a packet between two RTP ports of the range counts only as
        // toPeer.
        if (isRtpPort(portOf(destination.substr(0, destination.size() - 1))))
            ++counts.toPeer;
        else if (isRtpPort(portOf(source)))
            ++counts.fromPeer;
    }
    return counts;
}

} // namespace interop
