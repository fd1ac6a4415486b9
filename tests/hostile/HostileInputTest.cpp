// Hostile and odd SIP sent raw over UDP to a running user agent: a
// selection of the RFC 4475 torture messages, valid and invalid, and
// incoming INVITEs that ring, get replaced, cancelled or forgotten. Each
// row checks the answer (or that there is none) and that the agent still
// answers afterwards. Every Via names our own socket on 127.0.0.1, so no
// answer can leave the host.
#include "RawSipPeer.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The agent answers an untaken INVITE 480 after this many milliseconds; the waits for that answer
// add 3000 ms to it.
constexpr int ringMs = 1500;

// net.core.rmem_max: the largest receive buffer an unprivileged socket gets.
unsigned long kernelReceiveBufferCap() {
    // When the file cannot be read, bytes stays 0, and the burst case is then skipped.
    std::ifstream file("/proc/sys/net/core/rmem_max");
    unsigned long bytes = 0;
    file >> bytes;
    return bytes;
}

// fill puts in the peer's port and a fresh branch; with rport, answers return to the port the
// request came from, the test's own socket.
const char *const viaLine = "Via: SIP/2.0/UDP 127.0.0.1:$PEER;rport;branch=$BRANCH\n";

class HostileInput : public ::testing::Test {
public:
    // One agent for the whole suite, shared by every test. The ring-time variable is set only
    // while the agent is constructed and unset right after.
    static void SetUpTestSuite() {
        // Unanswered INVITEs are answered 480 after this, not after 120 s.
        setenv("QUOR_SIP_RING_MS", std::to_string(ringMs).c_str(), 1);
        listeners = new ListenerList;
        listener = new RecordingListener;
        listeners->addListener(listener);
        agent = new SipUserAgent(listeners);
        unsetenv("QUOR_SIP_RING_MS");
    }
    // Shut down first, then deleted in reverse order of creation: the agent goes before the
    // listener list it was given.
    static void TearDownTestSuite() {
        agent->shutdown();
        delete agent;
        delete listener;
        delete listeners;
    }

    // The server of the INVITEs' caller, as the phone names it.
    std::string caller() const { return "127.0.0.1:" + std::to_string(peer.port()); }

    // Fills in the placeholders: $AGENT and $PEER (ports), $CALL and $BRANCH
    // (fresh for each message, or `tag` when given), $LEN (length of the
    // body after the blank line). Lines end in CR LF.
    std::string fill(std::string text, const std::string &tag = {}) {
        // A fresh id from the shared counter, or the tag: invite("first") gives Call-ID call-first
        // and branch z9hG4bKfirst, which the tests then look up by name.
        std::string id = tag.empty() ? "h" + std::to_string(++counter) : tag;
        auto replaceAll = [&](const std::string &from, const std::string &to) {
            // The search goes on after the text just put in; otherwise the newline inside each CR
            // LF would be found and replaced again without end.
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        // Line endings are changed first, so $LEN counts the body as sent, two bytes per line end.
        replaceAll("\n", "\r\n");
        replaceAll("$AGENT", std::to_string(agent->sipPort()));
        replaceAll("$PEER", std::to_string(peer.port()));
        replaceAll("$CALL", "call-" + id);
        replaceAll("$BRANCH", "z9hG4bK" + id);
        // The body starts after the first blank line. For a 30-byte message whose blank line
        // starts at offset 23, $LEN becomes 30 - 23 - 4 = 3. Without a blank line, $LEN stays in
        // the text.
        std::size_t body = text.find("\r\n\r\n");
        if (body != std::string::npos)
            replaceAll("$LEN", std::to_string(text.size() - body - 4));
        return text;
    }

    // Always from the peer's socket to the agent's SIP port.
    void send(const std::string &message) { peer.sendTo(agent->sipPort(), message); }

    // The agent answers a fresh OPTIONS with 200.
    void expectAlive() {
        // A fresh Call-ID for each probe, so an earlier answer cannot be taken for this one.
        std::string probe = fill("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:$PEER;rport;branch=$BRANCH\n"
                                 "Max-Forwards: 70\nFrom: <sip:probe@127.0.0.1>;tag=p\nTo: <sip:alice@127.0.0.1>\n"
                                 "Call-ID: $CALL\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
        send(probe);
        EXPECT_EQ(rawsip::statusCode(peer.response(rawsip::header(probe, "Call-ID"))), 200) << "agent silent";
    }

    // ACK for a final non-2xx answer to `invite`.
    void acknowledge(const std::string &invite, const std::string &response) {
        // Offset 7 skips the method and its blank in "INVITE ", leaving the request URI. The ACK
        // reuses the INVITE's Via, From, Call-ID and CSeq number, and takes the To from the
        // answer, which carries the agent's tag.
        std::string uri = invite.substr(7, invite.find(" SIP/2.0") - 7);
        std::string cseq = rawsip::header(invite, "CSeq");
        send("ACK " + uri + " SIP/2.0\r\nVia: " + rawsip::header(invite, "Via") + "\r\nMax-Forwards: 70\r\nFrom: " +
             rawsip::header(invite, "From") + "\r\nTo: " + rawsip::header(response, "To") + "\r\nCall-ID: " +
             rawsip::header(invite, "Call-ID") + "\r\nCSeq: " + cseq.substr(0, cseq.find(' ')) +
             " ACK\r\nContent-Length: 0\r\n\r\n");
    }

    // Built like the ACK, but the To comes from the INVITE, without the agent's tag, and the
    // method is CANCEL.
    std::string cancelOf(const std::string &invite) {
        std::string uri = invite.substr(7, invite.find(" SIP/2.0") - 7);
        std::string cseq = rawsip::header(invite, "CSeq");
        return "CANCEL " + uri + " SIP/2.0\r\nVia: " + rawsip::header(invite, "Via") + "\r\nMax-Forwards: 70\r\nFrom: " +
               rawsip::header(invite, "From") + "\r\nTo: " + rawsip::header(invite, "To") + "\r\nCall-ID: " +
               rawsip::header(invite, "Call-ID") + "\r\nCSeq: " + cseq.substr(0, cseq.find(' ')) +
               " CANCEL\r\nContent-Length: 0\r\n\r\n";
    }

    // A plain-text MESSAGE from `user` at our socket.
    std::string message(const std::string &user, const std::string &text) {
        // The Call-ID doubles as the From tag, so each message is new to the agent.
        return fill("MESSAGE sip:alice@127.0.0.1:$AGENT SIP/2.0\n" + std::string(viaLine) +
                    "Max-Forwards: 70\nFrom: <sip:" + user + "@127.0.0.1:$PEER>;tag=$CALL\nTo: <sip:alice@127.0.0.1>\n"
                    "Call-ID: $CALL\nCSeq: 1 MESSAGE\nContent-Type: text/plain\nContent-Length: $LEN\n\n" + text);
    }

    // An ordinary INVITE with a Speex offer, from a caller at our socket.
    std::string invite(const std::string &tag) {
        // Given a tag, the Call-ID is call- plus the tag, which the callers' response lookups use.
        return fill("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:$PEER;rport;branch=$BRANCH\n"
                    "Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=$CALL\nTo: <sip:alice@127.0.0.1>\n"
                    "Call-ID: $CALL\nCSeq: 1 INVITE\nContact: <sip:caller@127.0.0.1:$PEER>\n"
                    "Content-Type: application/sdp\nContent-Length: $LEN\n\n"
                    "v=0\no=caller 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                    "m=audio 24000 RTP/AVP 100\na=rtpmap:100 SPEEX/16000\n",
                    tag);
    }

    // A request inside the dialog that `ok` (our 200 to `invite`) opened.
    std::string inDialog(const std::string &invite, const std::string &ok, const std::string &method, int cseq,
                         const std::string &extra = {}) {
        // The target is the agent's Contact URI between the angle brackets; the To from the 200
        // carries the agent's tag, which puts the request inside the dialog. The Via gets a fresh
        // branch.
        std::string contact = rawsip::header(ok, "Contact");
        std::string target = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
        return fill(method + " " + target + " SIP/2.0\n" + viaLine + "Max-Forwards: 70\nFrom: " +
                    rawsip::header(invite, "From") + "\nTo: " + rawsip::header(ok, "To") + "\nCall-ID: " +
                    rawsip::header(invite, "Call-ID") + "\nCSeq: " + std::to_string(cseq) + " " + method + "\n" +
                    extra + "Content-Length: 0\n\n");
    }

    // Logs in with our socket as the registrar, so calls can be taken.
    void registerHere() {
        // The peer acts as the registrar: it answers the REGISTER 200 and echoes its Contact with
        // an expiry, and the test waits for the listener to record the registration. A failing
        // ASSERT here returns only from this helper.
        agent->registerUser("alice", "secret", "127.0.0.1:" + std::to_string(peer.port()));
        std::string request = peer.waitFor([](const std::string &m) { return rawsip::isRequest(m, "REGISTER"); });
        ASSERT_FALSE(request.empty());
        peer.reply(rawsip::responseTo(request, 200, "OK",
                                      "Contact: " + rawsip::header(request, "Contact") + ";expires=3600\r\n"));
        ASSERT_TRUE(listener->waitFor("registration 1 "));
    }

    // Static because the agent and its listeners are built once for the suite.
    static ListenerList *listeners;
    static RecordingListener *listener;
    static SipUserAgent *agent;
    // Each test gets a fresh fixture and so a socket of its own; caller() and every Via use its
    // port.
    rawsip::Peer peer;
    // Call-IDs and branches stay unique for the whole run of the agent.
    static int counter;
};

int HostileInput::counter = 0;

ListenerList *HostileInput::listeners = nullptr;
RecordingListener *HostileInput::listener = nullptr;
SipUserAgent *HostileInput::agent = nullptr;

struct Row {
    const char *name;
    std::string message;
    // A timeout ends the wait with an empty answer, whose status code must then match 0.
    int expected; // the first answer other than 100; 0: none at all
    // A header the answer must carry, with this value (empty: present, empty).
    const char *header = nullptr;
    // With a header set, the empty default requires that header present and empty, as the
    // Accept-Encoding rows expect.
    const char *value = "";
};

// Puts the test's Via right after the request line, so answers come back to the peer.
std::string with(const char *head, const char *rest) { return std::string(head) + viaLine + rest; }

const std::string speexOffer = "v=0\no=caller 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                               "m=audio 24000 RTP/AVP 100\na=rtpmap:100 SPEEX/16000\n";

// An INVITE from a caller at our socket with these headers and body.
std::string inviteWith(const std::string &headers, const std::string &body) {
    // A fixed From tag; fill gives each INVITE a fresh Call-ID, so each is a new call.
    return with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                ("Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=1\nTo: <sip:alice@127.0.0.1>\n"
                 "Call-ID: $CALL\nCSeq: 1 INVITE\nContact: <sip:caller@127.0.0.1:$PEER>\n" +
                 headers + "Content-Length: $LEN\n\n" + body)
                    .c_str());
}

// The To has no tag, so each REFER is outside any dialog.
std::string referWith(const std::string &referTo) {
    return with("REFER sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                ("Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=1\nTo: <sip:alice@127.0.0.1>\n"
                 "Call-ID: $CALL\nCSeq: 1 REFER\nContact: <sip:caller@127.0.0.1:$PEER>\n" +
                 referTo + "Content-Length: 0\n\n")
                    .c_str());
}

// RFC 4475 (section in the name) and a few odd requests of our own. 180:
// the request is an incoming call; it rings until the ring time is up.
const std::vector<Row> &singleMessages() {
    // Built once and kept; placeholders are filled again for each send. Rows expecting 180 ring,
    // and the test then waits for their 480.
    static const std::vector<Row> rows = {
        // Valid messages.
        {"3.1.1.1 whitespace, folding and compact forms (an unknown dialog)",
         "INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n"
         "TO :\n sip:alice@127.0.0.1 ;   tag    = 1918181833n\n"
         "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\n  ;\n  tag = 98asjd8\n"
         "MaX-fOrWaRdS: 0068\nCall-ID: $CALL\nContent-Length   : $LEN\ncseq: 0009\n  INVITE\n"
         "Via  : SIP  /   2.0\n /UDP\n    127.0.0.1:$PEER;rport;branch=$BRANCH\ns :\n"
         "NewFangledHeader:   newfangled value\n continued newfangled value\n"
         "UnknownHeaderWithUnusualValue: ;;,,;;,;\nContent-Type: application/sdp\n"
         "m:\"Quoted string \\\"\\\"\" <sip:caller@127.0.0.1:$PEER> ; newparam =\n      newvalue ;\n"
         "  secondparam ; q = 0.33\n\n"
         "v=0\no=mhandley 29739 7272939 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 49217 RTP/AVP 0 12\n",
         481},
        // Valid, but the stack's parser reads nothing after the NUL in To: it
        // answers 400 with what it read (no Call-ID, so the Via's branch names it).
        {"3.1.1.2 unknown method made of every token character",
         "!interesting-Method0123456789_*+`.%indeed'~ sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,"
         "weird!*pas$wo~d_too.(doesn't-it)@127.0.0.1:$AGENT SIP/2.0\n"
         "Via: SIP/2.0/UDP 127.0.0.1:$PEER;rport;branch=$BRANCH-.!%66*_+`'~\n"
         "To: \"BEL:\\\x07 NUL:\\\x00 DEL:\\\x7F\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>\n"
         "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;fromParam''~+*_!.-%=\"\xD1\x80\xD0\xB0\";"
         "tag=_token~1'+`*%!-.\nCall-ID: $CALL\nCSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\n"
         "Max-Forwards: 255\nContent-Length: 0\n\n"s,
         400},
        {"3.1.1.2 every token character in the method, the rest plain",
         with("!interesting-Method0123456789_*+`.%indeed'~ sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              "To: <sip:alice@127.0.0.1>\nFrom: <sip:caller@example.com>;tag=1\nCall-ID: $CALL\n"
              "CSeq: 1 !interesting-Method0123456789_*+`.%indeed'~\nMax-Forwards: 70\nContent-Length: 0\n\n"),
         501},
        {"3.1.1.2 header name made of every token character, value in UTF-8",
         with("NEWMETHOD sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              "To: <sip:alice@127.0.0.1>\nFrom: <sip:caller@example.com>;tag=1\nCall-ID: $CALL\nCSeq: 1 NEWMETHOD\n"
              "Max-Forwards: 70\nextensionHeader-!.%*+_`'~:\xEF\xBB\xBF\xE5\xA4\xA7\xE5\x81\x9C\xE9\x9B\xBB\n"
              "Content-Length: 0\n\n"),
         501},
        {"3.1.1.3 escaped characters in the request URI",
         with("INVITE sip:sips%3Auser%40example.com@127.0.0.1:$AGENT;other-param=summit SIP/2.0\n",
              "To: sip:%75se%72@example.com\nFrom: <sip:I%20have%20spaces@example.net>;tag=938\nMax-Forwards: 87\n"
              "i: $CALL\nCSeq: 98176 INVITE\nContact: <sip:caller@127.0.0.1:$PEER>\nContent-Type: application/sdp\n"
              "l: $LEN\n\nv=0\no=mhandley 29739 7272939 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
              "m=audio 49217 RTP/AVP 100\na=rtpmap:100 SPEEX/16000\n"),
         180},
        {"3.1.1.4 escaped NUL in a URI", with("REGISTER sip:127.0.0.1:$AGENT SIP/2.0\n",
                                                "To: sip:null-%00-null@example.com\nFrom: sip:null-%00-null@example.com;tag=839923423\n"
                                                "Max-Forwards: 70\nCall-ID: $CALL\nCSeq: 39291 REGISTER\n"
                                                "Contact: <sip:%00@127.0.0.1:$PEER>\nExpires: 3600\nContent-Length: 0\n\n"),
         405},
        {"3.1.1.6 display name glued to its URI", with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                         "To: sip:alice@127.0.0.1\nFrom: caller<sip:caller@example.com>;tag=323\n"
                                                         "Max-Forwards: 70\nCall-ID: $CALL\nCSeq: 1 OPTIONS\nl: 0\n\n"),
         200},
        {"3.1.1.7 long values everywhere",
         with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              ("To: \"I have a user name of " + std::string(800, 'x') + " proportion\" <sip:alice@127.0.0.1>\n"
               "From: sip:caller@example.net;tag=12982424" + std::string(600, '9') + "\nMax-Forwards: 70\n"
               "Call-ID: $CALL\nCSeq: 1 OPTIONS\nx-Extremely-Long-Header: " + std::string(4000, 'y') + "\n" +
               [] {
                   // Thirty further Vias, below the test's own, which stays on top so the answer
                   // still comes back here.
                   std::string vias;
                   for (int i = 0; i < 30; ++i)
                       vias += "Via: SIP/2.0/UDP sip" + std::to_string(i) + ".example.com;branch=z9hG4bKv" +
                               std::to_string(i) + "\n";
                   return vias;
               }() + "Content-Length: 0\n\n").c_str()),
         200},
        {"3.1.1.9 semicolon in the user part", with("OPTIONS sip:user;par=u%40example.net@127.0.0.1:$AGENT SIP/2.0\n",
                                                      "To: sip:j_user@example.com\nFrom: sip:caller@example.org;tag=33242\n"
                                                      "Max-Forwards: 3\nCall-ID: $CALL\nCSeq: 1 OPTIONS\nl: 0\n\n"),
         200},
        {"3.1.1.10 unknown transports further down the Via",
         with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf\nVia: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj\n"
              "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en\nVia: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee\n"
              "To: sip:alice@127.0.0.1\nFrom: <sip:caller@example.com>;tag=323\nMax-Forwards: 70\nCall-ID: $CALL\n"
              "CSeq: 60 OPTIONS\nl: 0\n\n"),
         200},
        {"3.1.1.13 RFC 2543 style INVITE without the branch cookie",
         "INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:$PEER;rport\nMax-Forwards: 70\n"
         "From: <sip:caller@127.0.0.1:$PEER>;tag=2543\nTo: <sip:alice@127.0.0.1>\nCall-ID: $CALL\nCSeq: 1 INVITE\n"
         "Contact: <sip:caller@127.0.0.1:$PEER>\nContent-Type: application/sdp\nContent-Length: $LEN\n\n"
         "v=0\no=caller 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 24000 RTP/AVP 100\n"
         "a=rtpmap:100 SPEEX/16000\n",
         180},
        // Invalid messages.
        {"3.1.2.1 extraneous separators", with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                 "To: sip:j.user@example.com\nFrom: sip:caller@example.net;;tag=134161461246\n"
                                                 "Max-Forwards: 7\nCall-ID: $CALL\nCSeq: 8 INVITE\n"
                                                 "Contact: \"Joe\" <sip:joe@example.org>;;;;\nContent-Length: 0\n\n"),
         400},
        {"3.1.2.2 Content-Length larger than the body", with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                               "Max-Forwards: 80\nTo: sip:j.user@example.com\n"
                                                               "From: sip:caller@example.net;tag=93942939o2\nContact: <sip:caller@127.0.0.1:$PEER>\n"
                                                               "Call-ID: $CALL\nCSeq: 193942 INVITE\nContent-Type: application/sdp\n"
                                                               "Content-Length: 9999\n\nv=0\no=mhandley 29739 7272939 IN IP4 127.0.0.1\n"),
         400},
        {"3.1.2.3 negative Content-Length", with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                   "Max-Forwards: 254\nTo: sip:j.user@example.com\n"
                                                   "From: sip:caller@example.net;tag=32394234\nCall-ID: $CALL\nCSeq: 0 INVITE\n"
                                                   "Content-Type: application/sdp\nContent-Length: -999\n\nv=0\n"),
         400},
        {"3.1.2.4 overlarge scalar values", with("REGISTER sip:127.0.0.1:$AGENT SIP/2.0\n",
                                                   "Max-Forwards: 300\nTo: <sip:user@example.com>\n"
                                                   "From: <sip:user@example.com>;tag=239232jh3\nCall-ID: $CALL\n"
                                                   "CSeq: 36893488147419103232 REGISTER\n"
                                                   "Contact: <sip:user@127.0.0.1:$PEER>;expires=280297596632815\n"
                                                   "Expires: 1020202020202020202020\nContent-Length: 0\n\n"),
         400},
        {"3.1.2.6 unterminated quoted display name", with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                            "Max-Forwards: 70\nTo: \"Mr. J. User <sip:j.user@example.com>\n"
                                                            "From: sip:caller@example.net;tag=93334\nCall-ID: $CALL\n"
                                                            "CSeq: 53 INVITE\nContent-Length: 0\n\n"),
         400},
        {"3.1.2.7 request URI in angle brackets", with("INVITE <sip:alice@127.0.0.1:$AGENT> SIP/2.0\n",
                                                         "To: sip:user@example.com\nFrom: sip:caller@example.net;tag=39291\n"
                                                         "Max-Forwards: 23\nCall-ID: $CALL\nCSeq: 1 INVITE\nContent-Length: 0\n\n"),
         400},
        {"3.1.2.8 blank inside the request URI", with("INVITE sip:alice@127.0.0.1:$AGENT; lr SIP/2.0\n",
                                                        "To: sip:user@example.com;tag=3xfe-9921883-z9f\n"
                                                        "From: sip:caller@example.net;tag=231413434\nMax-Forwards: 5\n"
                                                        "Call-ID: $CALL\nCSeq: 2130706432 INVITE\nContent-Length: 0\n\n"),
         0},
        // The stack reads this one leniently: an INVITE without an offer (488).
        {"3.1.2.9 several blanks between the request line elements",
         with("INVITE  sip:alice@127.0.0.1:$AGENT  SIP/2.0\n",
              "Max-Forwards: 8\nTo: sip:user@example.com\nFrom: sip:caller@example.net;tag=8814\nCall-ID: $CALL\n"
              "CSeq: 1893884 INVITE\nContent-Length: 0\n\n"),
         488},
        {"3.1.2.11 escaped headers in the request URI",
         with("INVITE sip:alice@127.0.0.1:$AGENT?Route=%3Csip:example.com%3E SIP/2.0\n",
              ("To: sip:user@example.com\nFrom: sip:caller@example.net;tag=341518\nMax-Forwards: 7\n"
               "Contact: <sip:caller@127.0.0.1:$PEER>\nCall-ID: $CALL\nCSeq: 149209342 INVITE\n"
               "Content-Type: application/sdp\nContent-Length: $LEN\n\n" + speexOffer).c_str()),
         400},
        {"3.1.2.14 blanks inside an addr-spec", with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                       "Max-Forwards: 8\nTo: \"Watson, Thomas\" < sip:t.watson@example.org >\n"
                                                       "From: Bell, Alexander <sip:a.g.bell@example.com>;tag=43\n"
                                                       "Call-ID: $CALL\nCSeq: 1 OPTIONS\nl: 0\n\n"),
         400},
        {"3.1.2.16 unknown protocol version", with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/7.0\n",
                                                     "Max-Forwards: 3\nTo: sip:t.watson@example.org\n"
                                                     "From: A. Bell <sip:a.g.bell@example.com>;tag=qweoiqpe\n"
                                                     "Call-ID: $CALL\nCSeq: 1 OPTIONS\nl: 0\n\n"),
         505},
        {"3.1.2.17 request line and CSeq disagree on the method",
         with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              "Max-Forwards: 70\nTo: sip:j.user@example.com\nFrom: sip:caller@example.net;tag=34525\n"
              "Call-ID: $CALL\nCSeq: 8 INVITE\nl: 0\n\n"),
         400},
        {"3.1.2.19 response with an overlarge code", "SIP/2.0 4294967301 better not break the receiver\n"
                                                      "Via: SIP/2.0/UDP 127.0.0.1:$AGENT;branch=z9hG4bK-none\n"
                                                      "Call-ID: $CALL\nCSeq: 353494 INVITE\nFrom: <sip:user@example.com>;tag=39ansfi3\n"
                                                      "To: <sip:user@example.edu>;tag=902jndnke3\nContent-Length: 0\n\n",
         0},
        {"3.3.1 Call-ID, From, To and CSeq missing", with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                            "Max-Forwards: 70\nContent-Length: 0\n\n"),
         400},
        {"3.3.2 request URI of an unknown scheme", with("OPTIONS nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0\n",
                                                          "To: sip:user@example.com\nFrom: sip:caller@example.net;tag=384\n"
                                                          "Max-Forwards: 3\nCall-ID: $CALL\nCSeq: 3923239 OPTIONS\nl: 0\n\n"),
         416},
        {"3.3.5 required extensions nobody supports", with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                             "To: sip:j_user@example.com\nFrom: sip:caller@example.net;tag=242etr\n"
                                                             "Max-Forwards: 6\nCall-ID: $CALL\nRequire: nothingSupportsThis, nothingSupportsThisEither\n"
                                                             "Proxy-Require: noProxiesSupportThis, norDoAnyProxiesSupportThis\n"
                                                             "CSeq: 1 OPTIONS\nContent-Length: 0\n\n"),
         420},
        {"3.3.7 INVITE with a body of an unknown type",
         with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              "Contact: <sip:caller@127.0.0.1:$PEER>\nTo: sip:j.user@example.com\nFrom: sip:caller@example.net;tag=8392034\n"
              "Max-Forwards: 70\nCall-ID: $CALL\nCSeq: 235448 INVITE\nContent-Type: application/unknownformat\n"
              "Content-Length: $LEN\n\n<audio>\n <pcmu port=\"443\"/>\n</audio>\n"),
         415, "Accept", "application/sdp"},
        {"3.3.15 Accept that rules out the SDP of any answer",
         with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              ("To: sip:j_user@example.com\nContact: <sip:caller@127.0.0.1:$PEER>\n"
               "From: sip:caller@example.net;tag=234\nMax-Forwards: 5\nCall-ID: $CALL\nAccept: text/nobodyKnowsThis\n"
               "CSeq: 8 INVITE\nContent-Type: application/sdp\nContent-Length: $LEN\n\n" + speexOffer).c_str()),
         406},
        {"3.3.8 single-value fields given twice", with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                         "Max-Forwards: 70\nTo: sip:user@example.com\nFrom: sip:caller@example.net;tag=3413415\n"
                                                         "From: sip:caller@example.net;tag=3413415\nCall-ID: $CALL\nCall-ID: second-$CALL\n"
                                                         "CSeq: 2 INVITE\nContent-Length: 0\n\n"),
         400},
        {"3.3.9 two Content-Length values", with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                   "Max-Forwards: 70\nTo: sip:user@example.com\nFrom: sip:caller@example.net;tag=2423\n"
                                                   "Call-ID: $CALL\nCSeq: 1 OPTIONS\nContent-Length: 0\nContent-Length: 3\n\nabc"),
         400},
        {"3.3.10 stray response with a broadcast Via", "SIP/2.0 200 OK\nVia: SIP/2.0/UDP 255.255.255.255;branch=z9hG4bK1saber23\n"
                                                       "Call-ID: $CALL\nCSeq: 35 INVITE\nFrom: <sip:user@example.com>;tag=11141343\n"
                                                       "To: <sip:user@example.edu>;tag=8321234356\nContent-Length: 0\n\n",
         0},
        {"3.3.11 Max-Forwards of zero", with("OPTIONS sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                               "Max-Forwards: 0\nTo: sip:alice@127.0.0.1\nFrom: sip:caller@example.net;tag=4\n"
                                               "Call-ID: $CALL\nCSeq: 1 OPTIONS\nl: 0\n\n"),
         200},
        // Odd requests of our own.
        {"INVITE without an offer", with("INVITE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                         "Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=1\nTo: <sip:alice@127.0.0.1>\n"
                                         "Call-ID: $CALL\nCSeq: 1 INVITE\nContact: <sip:caller@127.0.0.1:$PEER>\nContent-Length: 0\n\n"),
         488},
        {"INVITE whose body has no type", inviteWith("", speexOffer), 415, "Accept", "application/sdp"},
        {"INVITE whose offer is one part of a multipart body",
         inviteWith("Content-Type: multipart/mixed;boundary=b1\n",
                    "--b1\nContent-Type: application/sdp\n\n" + speexOffer + "--b1--\n"),
         415, "Accept", "application/sdp"},
        {"INVITE whose offer is compressed",
         inviteWith("Content-Type: application/sdp\nContent-Encoding: gzip\n", speexOffer), 415, "Accept-Encoding",
         ""},
        {"INVITE whose offer has no type and is compressed", inviteWith("Content-Encoding: gzip\n", speexOffer),
         415, "Accept-Encoding", ""},
        {"INVITE whose body is compressed text",
         inviteWith("Content-Type: text/plain\nContent-Encoding: gzip\n", speexOffer), 415, "Accept-Encoding", ""},
        {"MESSAGE whose text is compressed",
         with("MESSAGE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              "Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=1\nTo: <sip:alice@127.0.0.1>\n"
              "Call-ID: $CALL\nCSeq: 1 MESSAGE\nContent-Type: text/plain\nContent-Encoding: gzip\n"
              "Content-Length: $LEN\n\n\x1f\x8b\x08 compressed"),
         415, "Accept-Encoding", ""},
        // REFER is allowed only inside a dialog, where it is declined.
        {"REFER outside a call", referWith("Refer-To: <sip:bob@127.0.0.1>\n"), 405},
        {"REFER without Refer-To", referWith(""), 405},
        {"REFER with an empty Refer-To", referWith("Refer-To:\n"), 405},
        {"REFER whose Refer-To is not a URI", referWith("Refer-To: not a uri\n"), 405},
        {"REFER whose Refer-To has no scheme", referWith("Refer-To: <bob>\n"), 405},
        {"REFER with two Refer-To", referWith("Refer-To: <sip:bob@127.0.0.1>\nRefer-To: <sip:carol@127.0.0.1>\n"),
         405},
        {"SUBSCRIBE whose Expires is a date",
         with("SUBSCRIBE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
              "Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=1\nTo: <sip:alice@127.0.0.1>\n"
              "Call-ID: $CALL\nCSeq: 1 SUBSCRIBE\nEvent: presence\nExpires: Thu, 01 Dec 2094 16:00:00 GMT\n"
              "Contact: <sip:caller@127.0.0.1:$PEER>\nContent-Length: 0\n\n"),
         400},
        {"MESSAGE that is not plain text", with("MESSAGE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                "Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=1\nTo: <sip:alice@127.0.0.1>\n"
                                                "Call-ID: $CALL\nCSeq: 1 MESSAGE\nContent-Type: application/octet-stream\n"
                                                "Content-Length: $LEN\n\n\x01\x02\x03"),
         415},
        {"SUBSCRIBE to an unknown event package", with("SUBSCRIBE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                                       "Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=1\nTo: <sip:alice@127.0.0.1>\n"
                                                       "Call-ID: $CALL\nCSeq: 1 SUBSCRIBE\nEvent: nothing-known\nExpires: 60\n"
                                                       "Contact: <sip:caller@127.0.0.1:$PEER>\nContent-Length: 0\n\n"),
         489},
        {"datagram of binary noise", "\x16\x03\x01\x02\x10\x01\x10\x01\xfc\x03\x03 not SIP at all\n\n", 0},
    };
    return rows;
}

TEST_F(HostileInput, EachMessageGetsItsAnswerAndTheAgentAnswersAfterwards) {
    // Rows run in order against the same agent and socket, each followed by an alive check, so one
    // row's answer must not stay around to be taken for the next.
    for (const Row &row : singleMessages()) {
        SCOPED_TRACE(row.name);
        std::string message = fill(row.message);
        // fill has just used the counter for this message, so this is the Call-ID it put in.
        std::string callId = "call-h" + std::to_string(counter);
        send(message);
        // Counted before any report of this message, to compare with after the alive check.
        std::size_t messagesShown = listener->count("message ");
        // An answer names its request by the branch of our Via (RFC 3261
        // 17.1.3), or at least by the Call-ID when it could read no more.
        std::string via = rawsip::header(message, "Via");
        std::size_t branchAt = via.find("branch=");
        // Cut at the next semicolon or the end of the Via: from ";rport;branch=z9hG4bKh7" it takes
        // "branch=z9hG4bKh7". Rows whose Via has no branch match by Call-ID only.
        std::string branch = branchAt == std::string::npos ? "" : via.substr(branchAt, via.find(';', branchAt) - branchAt);
        // Waits one second only when no answer is expected, since that wait always runs out.
        std::string answer = peer.waitFor(
            [&](const std::string &m) {
                // Codes above 100 skip 100 Trying, so this takes the first ringing or final
                // answer.
                return rawsip::statusCode(m) > 100 &&
                       (rawsip::header(m, "Call-ID") == callId ||
                        (!branch.empty() && rawsip::header(m, "Via").find(branch) != std::string::npos));
            },
            row.expected ? 5s : 1s);
        EXPECT_EQ(rawsip::statusCode(answer), row.expected) << answer;
        if (row.header) {
            // Checks the header line itself is there before its value, so an empty value cannot
            // pass because the header is absent.
            EXPECT_NE(answer.find(std::string("\r\n") + row.header + ":"), std::string::npos) << answer;
            EXPECT_EQ(rawsip::header(answer, row.header), row.value) << answer;
        }
        if (row.expected == 180) {
            // Nobody takes the call: after the ring time it is answered 480.
            std::string final = peer.waitFor(
                [&](const std::string &m) { return rawsip::statusCode(m) >= 200 && rawsip::header(m, "Call-ID") == callId; },
                std::chrono::milliseconds(ringMs + 3000));
            // Nobody accepts rows that ring, so their final answer must be 480; it is then
            // acknowledged.
            EXPECT_EQ(rawsip::statusCode(final), 480) << final;
            acknowledge(message, final);
        } else if (rawsip::statusCode(answer) >= 300 && rawsip::isRequest(message, "INVITE")) {
            // Final failure answers to an INVITE are acknowledged so the agent stops sending them
            // again; other requests need no ACK.
            acknowledge(message, answer);
        }
        expectAlive();
        // A refused MESSAGE must not reach the listener: the report count must stay as before.
        if (rawsip::isRequest(message, "MESSAGE") && row.expected != 200) {
            EXPECT_EQ(listener->count("message "), messagesShown) << "a refused message was shown";
        }
    }
}

TEST_F(HostileInput, AtMostOneIncomingInviteRings) {
    // Each case runs on the shared agent and then must leave it answering.
    struct Case {
        const char *name;
        std::function<void(HostileInput &)> run;
    } cases[] = {
        {"a second INVITE replaces the ringing one, which is answered 486",
         [](HostileInput &t) {
             std::string first = t.invite("first");
             t.send(first);
             // Both INVITEs must ring; then the first must end 486, and the second rings until
             // rejectIncomingCall ends it with 480.
             ASSERT_EQ(rawsip::statusCode(t.peer.response("call-first")), 180);
             std::string second = t.invite("second");
             t.send(second);
             ASSERT_EQ(rawsip::statusCode(t.peer.response("call-second")), 180);
             // Waits for an answer with that code on that Call-ID; an empty result means none
             // came.
             std::string busy = t.peer.response("call-first", 486);
             ASSERT_FALSE(busy.empty());
             t.acknowledge(first, busy);
             // The newer one rings on until the user answers it.
             t.agent->rejectIncomingCall("caller", t.caller());
             std::string refused = t.peer.response("call-second", 480);
             ASSERT_FALSE(refused.empty());
             t.acknowledge(second, refused);
         }},
        {"a CANCEL ends the ringing INVITE it cancels",
         [](HostileInput &t) {
             std::string ringing = t.invite("cancelled");
             t.send(ringing);
             ASSERT_EQ(rawsip::statusCode(t.peer.response("call-cancelled")), 180);
             // The CANCEL ends the INVITE with 487 and is itself answered 200.
             t.send(t.cancelOf(ringing));
             std::string terminated = t.peer.response("call-cancelled", 487);
             ASSERT_FALSE(terminated.empty());
             t.acknowledge(ringing, terminated);
             // Looks for the 200 to the CANCEL, by its CSeq of 1 CANCEL.
             EXPECT_FALSE(t.peer.waitFor([](const std::string &m) {
                                  return rawsip::statusCode(m) == 200 && rawsip::header(m, "CSeq") == "1 CANCEL";
                              }).empty());
         }},
        {"a CANCEL of the replaced INVITE leaves the newer one ringing",
         [](HostileInput &t) {
             std::string older = t.invite("older");
             t.send(older);
             ASSERT_EQ(rawsip::statusCode(t.peer.response("call-older")), 180);
             std::string newer = t.invite("newer");
             t.send(newer);
             ASSERT_EQ(rawsip::statusCode(t.peer.response("call-newer")), 180);
             std::string busy = t.peer.response("call-older", 486);
             ASSERT_FALSE(busy.empty());
             // The CANCEL comes after the older INVITE was already ended 486, so it must not touch
             // the newer call.
             t.send(t.cancelOf(older));
             t.acknowledge(older, busy);
             auto finalOfNewer = [](const std::string &m) {
                 return rawsip::statusCode(m) >= 200 && rawsip::header(m, "Call-ID") == "call-newer";
             };
             // No final answer may reach the newer call within half a second of that CANCEL.
             EXPECT_TRUE(t.peer.waitFor(finalOfNewer, 500ms).empty()) << "the newer INVITE was ended too";
             // Unanswered, it goes after the ring time.
             std::string timedOut = t.peer.waitFor(finalOfNewer, std::chrono::milliseconds(ringMs + 3000));
             // Left unanswered, the newer call must end 480 after the ring time.
             EXPECT_EQ(rawsip::statusCode(timedOut), 480) << timedOut;
             t.acknowledge(newer, timedOut);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run(*this);
        expectAlive();
    }
}

TEST_F(HostileInput, EachIncomingMessageIsReportedExactlyOnce) {
    struct Case {
        const char *name;
        std::function<void(HostileInput &)> run;
    } cases[] = {
        {"a retransmitted MESSAGE gets the same 200 again and no second report",
         [](HostileInput &t) {
             // A fresh Call-ID; the same datagram is then sent again unchanged.
             std::string original = t.message("twice", "said once");
             std::string callId = rawsip::header(original, "Call-ID");
             t.send(original);
             std::string first = t.peer.response(callId, 200);
             ASSERT_FALSE(first.empty());
             t.send(original);
             int answers = 0;
             // Counts answers with that Call-ID and stops at the second, which must match the
             // first byte for byte.
             std::string again = t.peer.waitFor(
                 [&](const std::string &m) { return rawsip::header(m, "Call-ID") == callId && ++answers == 2; });
             EXPECT_EQ(again, first);
             // A retransmission taken for a new request would be reported by now.
             std::this_thread::sleep_for(300ms);
             // Exactly one report, not two, after giving a wrongly new request time to appear.
             EXPECT_EQ(t.listener->count("message twice "), 1u);
         }},
        {"a burst sent faster than the stack reads loses none",
         [](HostileInput &t) {
             // A kernel that grants a smaller buffer than asked for drops the
             // overflow before the agent can see it.
             if (kernelReceiveBufferCap() < SipEndpoint::receiveBufferBytes) {
                 // The case ends here and passes without sending anything.
                 std::cout << "burst case not run: net.core.rmem_max is below "
                           << SipEndpoint::receiveBufferBytes << std::endl;
                 return;
             }
             // A thousand messages are sent without waiting for any answer, to fill the agent's
             // receive buffer.
             constexpr std::size_t burst = 1000;
             for (std::size_t i = 0; i < burst; ++i)
                 t.send(t.message("burst", "number " + std::to_string(i)));
             // Up to ten seconds for every report to arrive; the count that follows must then be
             // exactly the burst.
             t.listener->waitForCount("message burst ", burst, 10s);
             EXPECT_EQ(t.listener->count("message burst "), burst);
             // Reads away their answers, so our socket has room for the probe's.
             t.peer.waitFor([](const std::string &) { return false; }, 500ms);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run(*this);
        expectAlive();
    }
}

// REFER is not allowed outside a dialog: the stack answers it 405 at once,
// before any implicit subscription could be opened, so no NOTIFY may ever
// follow, however fast the REFERs come.
TEST_F(HostileInput, RefersOutsideADialogAreAnsweredOnceAndNeverNotified) {
    // Four kinds of REFER over 50 rounds give 200 REFERs, each with its own Call-ID.
    const char *const kinds[] = {
        "Refer-To: <sip:bob@127.0.0.1>\n",
        "",
        "Refer-To: not a uri\n",
        "Refer-To: <sip:bob@127.0.0.1>\nRefer-To: <sip:carol@127.0.0.1>\n",
    };
    constexpr int rounds = 50;
    std::set<std::string> sent; // Call-IDs
    for (int round = 0; round < rounds; ++round) {
        for (const char *kind : kinds) {
            std::string refer = fill(referWith(kind));
            sent.insert(rawsip::header(refer, "Call-ID"));
            send(refer);
        }
    }
    std::set<std::string> answered;
    // Collects final answers until every Call-ID has one, or ten seconds pass.
    peer.waitFor(
        [&](const std::string &m) {
            if (rawsip::statusCode(m) >= 200 && sent.count(rawsip::header(m, "Call-ID")))
                answered.insert(rawsip::header(m, "Call-ID"));
            return answered.size() == sent.size();
        },
        10s);
    // Whatever the stack might send late has had its time.
    peer.waitFor([](const std::string &) { return false; }, 2s);
    std::map<std::string, std::vector<int>> answers;
    std::set<std::string> notified;
    std::string allow;
    // Looks over every message the peer received: each NOTIFY, and each final answer to one of
    // these REFERs.
    for (const std::string &m : peer.received()) {
        if (rawsip::isRequest(m, "NOTIFY")) {
            notified.insert(rawsip::header(m, "Call-ID"));
        } else if (sent.count(rawsip::header(m, "Call-ID")) && rawsip::statusCode(m) >= 200) {
            answers[rawsip::header(m, "Call-ID")].push_back(rawsip::statusCode(m));
            // The Allow of the last answer seen must list INVITE and leave REFER out.
            allow = rawsip::header(m, "Allow");
        }
    }
    EXPECT_TRUE(notified.empty()) << notified.size() << " REFERs were followed by a NOTIFY";
    for (const std::string &callId : sent)
        EXPECT_EQ(answers[callId], std::vector<int>{405}) << callId;
    EXPECT_EQ(allow.find("REFER"), std::string::npos) << allow;
    EXPECT_NE(allow.find("INVITE"), std::string::npos) << allow;
    expectAlive();
}

TEST_F(HostileInput, SubscriptionsAndCallsRefuseWhatTheAgentCannotDo) {
    // The agent must be logged in before it can take a call.
    registerHere();
    struct Case {
        const char *name;
        std::function<void(HostileInput &)> run;
    } cases[] = {
        {"a fetch (Expires 0 on a new subscription) is ended by exactly one NOTIFY",
         [](HostileInput &t) {
             // Expires 0 on a new subscription asks for the current state once, with no lasting
             // subscription.
             std::string fetch = t.fill(with("SUBSCRIBE sip:alice@127.0.0.1:$AGENT SIP/2.0\n",
                                             "Max-Forwards: 70\nFrom: <sip:caller@127.0.0.1:$PEER>;tag=$CALL\n"
                                             "To: <sip:alice@127.0.0.1>\nCall-ID: $CALL\nCSeq: 1 SUBSCRIBE\n"
                                             "Event: presence\nExpires: 0\nContact: <sip:caller@127.0.0.1:$PEER>\n"
                                             "Content-Length: 0\n\n"));
             std::string callId = rawsip::header(fetch, "Call-ID");
             t.send(fetch);
             // The SUBSCRIBE itself is answered 200.
             ASSERT_EQ(rawsip::statusCode(t.peer.response(callId)), 200);
             // Each NOTIFY is answered at once, so none is sent again.
             std::set<std::string> notifies;
             // The predicate always returns false, so this watches the full two seconds; NOTIFYs
             // are keyed by CSeq, so a sent-again one is not counted twice.
             t.peer.waitFor(
                 [&](const std::string &m) {
                     if (rawsip::isRequest(m, "NOTIFY") && rawsip::header(m, "Call-ID") == callId &&
                         notifies.insert(rawsip::header(m, "CSeq")).second) {
                         // The NOTIFY must state the subscription ended, its Subscription-State
                         // starting with terminated.
                         EXPECT_EQ(rawsip::header(m, "Subscription-State").rfind("terminated", 0), 0u) << m;
                         t.peer.reply(rawsip::responseTo(m, 200, "OK"));
                     }
                     return false;
                 },
                 2s);
             EXPECT_EQ(notifies.size(), 1u);
         }},
        {"a REFER inside a call is declined, or called bad without Refer-To, and the call goes on",
         [](HostileInput &t) {
             std::string call = t.invite("transfer");
             t.send(call);
             ASSERT_EQ(rawsip::statusCode(t.peer.response("call-transfer")), 180);
             // The call is taken, and the 200 must then list REFER in Allow, unlike the answers
             // outside a dialog.
             t.agent->acceptIncomingCall("caller", t.caller());
             std::string ok = t.peer.response("call-transfer", 200);
             ASSERT_FALSE(ok.empty());
             EXPECT_NE(rawsip::header(ok, "Allow").find("REFER"), std::string::npos) << ok;
             // The ACK completes the 200 with CSeq 1; the requests after it in the dialog use 2, 3
             // and 4.
             t.send(t.inDialog(call, ok, "ACK", 1));
             // Waits for the first answer other than 100 to that CSeq and gives its code.
             auto answerTo = [&](const std::string &cseq) {
                 return rawsip::statusCode(t.peer.waitFor([&](const std::string &m) {
                     return rawsip::statusCode(m) > 100 && rawsip::header(m, "CSeq") == cseq;
                 }));
             };
             t.send(t.inDialog(call, ok, "REFER", 2, "Refer-To: <sip:bob@127.0.0.1>\n"));
             // A REFER with a Refer-To is declined 603; one without is answered 400; a BYE then
             // still ends the call with 200.
             EXPECT_EQ(answerTo("2 REFER"), 603);
             t.send(t.inDialog(call, ok, "REFER", 3));
             EXPECT_EQ(answerTo("3 REFER"), 400);
             t.send(t.inDialog(call, ok, "BYE", 4));
             EXPECT_EQ(answerTo("4 BYE"), 200);
         }},
        {"an offer whose RTP port leaves no port for RTCP is refused when the call is taken",
         [](HostileInput &t) {
             std::string offer = speexOffer;
             // RTP on 65535 leaves RTCP the next port, 65536, outside the port range.
             offer.replace(offer.find("24000"), 5, "65535");
             std::string call = t.fill(inviteWith("Content-Type: application/sdp\n", offer));
             std::string callId = rawsip::header(call, "Call-ID");
             t.send(call);
             ASSERT_EQ(rawsip::statusCode(t.peer.response(callId)), 180);
             t.agent->acceptIncomingCall("caller", t.caller());
             std::string final = t.peer.waitFor(
                 [&](const std::string &m) { return rawsip::statusCode(m) >= 200 && rawsip::header(m, "Call-ID") == callId; });
             // The call is refused 480 when accepted, instead of answered 200.
             EXPECT_EQ(rawsip::statusCode(final), 480) << final;
             t.acknowledge(call, final);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run(*this);
        expectAlive();
    }
}

} // namespace
