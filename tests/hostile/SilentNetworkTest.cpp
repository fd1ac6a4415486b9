// The user agent against a network that stops answering or refuses: exit
// stays prompt, and neither the wire nor the console carries the stack's
// own name or diagnostics.
#include "RawSipPeer.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Agent {
    Agent() : agent((listeners.addListener(&listener), &listeners)) {}
    RecordingListener listener;
    ListenerList listeners;
    SipUserAgent agent;
};

std::string server(const rawsip::Peer &peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

// Plays a registrar that answers the first REGISTER with 200 and then falls
// silent, like one that crashed or lost its network.
void registerOnceThenFallSilent(Agent &a, rawsip::Peer &registrar) {
    a.agent.registerUser("alice", "alicepw", server(registrar));
    std::string request = registrar.waitFor([](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); });
    ASSERT_FALSE(request.empty());
    registrar.reply(rawsip::responseTo(request, 200, "OK",
                                       "Contact: " + rawsip::header(request, "Contact") + ";expires=100\r\n"));
    ASSERT_TRUE(a.listener.waitFor("registration 1 "));
}

// Makes a call that the peer answers and then never hears of again.
void callThatGoesSilent(Agent &a, rawsip::Peer &peer) {
    a.agent.call("bob", "bob", server(peer));
    std::string invite = peer.waitFor([](const std::string &m) { return rawsip::isRequest(m, "INVITE"); });
    ASSERT_FALSE(invite.empty());
    std::string sdp = "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 24000 RTP/AVP 100\r\na=rtpmap:100 SPEEX/16000\r\n";
    std::string ok = rawsip::responseTo(invite, 200, "OK",
                                        "Contact: <sip:bob@" + server(peer) + ">\r\nContent-Type: application/sdp\r\n");
    ok.replace(ok.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(sdp.size()));
    peer.reply(ok + sdp);
    ASSERT_TRUE(a.listener.waitFor("invite 1 "));
    ASSERT_FALSE(peer.waitFor([](const std::string &m) { return rawsip::isRequest(m, "ACK"); }).empty());
}

long long shutdownMs(Agent &a) {
    auto start = std::chrono::steady_clock::now();
    a.agent.shutdown();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Whatever is still live when the user quits, and however silent the other
// side has gone, shutdown returns promptly.
TEST(SilentNetwork, ShutdownReturnsPromptlyWhateverIsStillLive) {
    struct Case {
        const char *name;
        std::function<void(Agent &, rawsip::Peer &)> setUp;
        std::vector<const char *> signOffs; // requests that still go out, once each at least
    } cases[] = {
        {"registered, then log off", [](Agent &a, rawsip::Peer &p) {
             registerOnceThenFallSilent(a, p);
             a.agent.unregister("alice", "alice", server(p));
         }, {"REGISTER"}},
        {"registered, no log off", [](Agent &a, rawsip::Peer &p) { registerOnceThenFallSilent(a, p); }, {}},
        {"REGISTER never answered", [](Agent &a, rawsip::Peer &p) {
             a.agent.registerUser("alice", "alicepw", server(p));
             ASSERT_FALSE(p.waitFor([](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); }).empty());
         }, {}},
        {"call up, watching a contact, a message out, then log off", [](Agent &a, rawsip::Peer &p) {
             registerOnceThenFallSilent(a, p);
             callThatGoesSilent(a, p);
             a.agent.subscribe("carol", "carol", server(p));
             a.agent.sendMessageTo("carol", server(p), "are you there?");
             ASSERT_FALSE(p.waitFor([](const std::string &m) { return rawsip::isRequest(m, "MESSAGE"); }).empty());
             a.agent.endCall("bob", server(p));
             a.agent.unregister("alice", "alice", server(p));
         }, {"BYE", "REGISTER"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rawsip::Peer peer;
        Agent a;
        c.setUp(a, peer);
        long long ms = shutdownMs(a);
        std::cout << "shutdown with the other side silent (" << c.name << "): " << ms << " ms" << std::endl;
        EXPECT_LT(ms, 5000);
        for (const char *method : c.signOffs) {
            std::string signOff = peer.waitFor([&](const std::string &m) {
                return rawsip::isRequest(m, method) && (std::string(method) != "REGISTER" ||
                                                        rawsip::header(m, "Expires") == "0" ||
                                                        rawsip::header(m, "Contact").find("expires=0") != std::string::npos);
            }, 2s);
            EXPECT_FALSE(signOff.empty()) << method << " sign-off not sent";
        }
    }
}

// Requests and responses carry no User-Agent or Server text.
TEST(SilentNetwork, NoUserAgentOrServerHeaderOnTheWire) {
    rawsip::Peer registrar;
    Agent a;
    registerOnceThenFallSilent(a, registrar);
    const std::string &registerRequest = registrar.received().front();
    EXPECT_EQ(rawsip::header(registerRequest, "User-Agent"), "") << registerRequest;

    std::string options = "OPTIONS sip:alice@127.0.0.1:" + std::to_string(a.agent.sipPort()) +
                          " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(registrar.port()) +
                          ";branch=z9hG4bKua1\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=p1\r\n"
                          "To: <sip:alice@127.0.0.1>\r\nCall-ID: ua-probe-1\r\nCSeq: 1 OPTIONS\r\n"
                          "Content-Length: 0\r\n\r\n";
    registrar.sendTo(a.agent.sipPort(), options);
    std::string answer = registrar.response("ua-probe-1");
    ASSERT_EQ(rawsip::statusCode(answer), 200) << answer;
    EXPECT_EQ(rawsip::header(answer, "Server"), "") << answer;
    EXPECT_EQ(rawsip::header(answer, "User-Agent"), "") << answer;
}

// Sends everything written to stderr meanwhile into a file.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved = dup(2);
        char name[] = "/tmp/stderr-capture-XXXXXX";
        int file = mkstemp(name);
        path = name;
        dup2(file, 2);
        close(file);
    }
    std::string finish() {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(path.c_str());
        return text.str();
    }

private:
    std::string path;
    int saved;
};

// Sends an OPTIONS from `peer` and waits for its answer: everything the
// peer sent before it has been taken in by then. Like any UDP client it
// sends the request again every 500 ms: a flood can fill the socket's
// receive buffer, and the kernel then drops the first copy.
void expectAnswered(Agent &a, rawsip::Peer &peer, const std::string &callId) {
    const std::string options = "OPTIONS sip:alice@127.0.0.1:" + std::to_string(a.agent.sipPort()) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP " + server(peer) + ";branch=z9hG4bK" + callId +
                                "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=p1\r\n"
                                "To: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId +
                                "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    std::string answer;
    for (int sent = 0; sent < 20 && answer.empty(); ++sent) {
        peer.sendTo(a.agent.sipPort(), options);
        answer = peer.response(callId, 500ms);
    }
    EXPECT_EQ(rawsip::statusCode(answer), 200);
}

// Refusals, silence and floods from the network make the stack write its
// own diagnostics, and would make a program that reported each of them
// write a line per packet: none of it reaches stderr.
TEST(SilentNetwork, StackDiagnosticsStayOffStderr) {
    struct Case {
        const char *name;
        std::function<void(Agent &)> act;
    } cases[] = {
        {"a registrar whose port is closed (ICMP refusals)", [](Agent &a) {
             int closedPort;
             {
                 rawsip::Peer gone;
                 closedPort = gone.port();
             }
             a.agent.registerUser("alice", "alicepw", "127.0.0.1:" + std::to_string(closedPort));
             EXPECT_TRUE(a.listener.waitFor("registration 0 "));
         }},
        {"a peer that never answers", [](Agent &a) {
             rawsip::Peer silent;
             a.agent.registerUser("alice", "alicepw", server(silent));
             a.agent.sendMessageTo("bob", server(silent), "hello");
             EXPECT_FALSE(silent.waitFor([](const std::string &m) { return rawsip::isRequest(m, "MESSAGE"); }).empty());
         }},
        {"1000 STUN binding requests and 1000 short STUN-like datagrams on the SIP port", [](Agent &a) {
             rawsip::Peer flooder;
             const std::string binding("\x00\x01\x00\x00\x21\x12\xa4\x42" "abcdefghijkl", 20);
             for (int i = 0; i < 1000; ++i) {
                 flooder.sendTo(a.agent.sipPort(), binding);
                 flooder.sendTo(a.agent.sipPort(), binding.substr(0, 8));
             }
             expectAnswered(a, flooder, "after-stun-flood");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        {
            Agent a;
            c.act(a);
            a.agent.shutdown();
        }
        EXPECT_EQ(capture.finish(), "");
    }
}

} // namespace
