#pragma once

#include <sofia-sip/sip.h>

#include <string>

// The parts of a SIP URI the user agent reports.
struct SipUri {
    std::string user;
    std::string password;
    std::string host;
    std::string port; // empty when the URI carries none
    bool valid = false;

    // host ":" port, with port 0 when the URI carries none: how the whole
    // SIP side names a peer's server (PeerServer.h).
    std::string server() const { return host + ":" + (port.empty() ? "0" : port); }
    // "sip:user@host[:port]"
    std::string text() const;

    static SipUri fromUrl(url_t const *url);
    // Parses "sip:user@host[:port]"; valid is false for anything else.
    static SipUri parse(const std::string &text);
    // The address of user at a server named as server() names it or as a
    // person types it: a port of 0 is left out.
    static SipUri ofPeer(const std::string &user, const std::string &server);
};

// Read-only view of one received SIP message (request or response); valid
// only while the event that carries it is being handled.
class SipMessage {
public:
    explicit SipMessage(sip_t const *sip) : sip(sip) {}

    bool present() const { return sip != nullptr; }
    SipUri from() const;
    SipUri to() const;
    int statusCode() const;
    std::string method() const;
    std::string callId() const;
    // The body as it arrived, byte for byte; empty without one.
    std::string body() const;
    bool hasBody() const;
    std::string contentType() const;
    // A Content-Encoding header is present (with or without a value).
    bool hasContentEncoding() const;
    // Whether an answer may carry a body of `type` ("application/sdp"): no
    // Accept header, or one naming the type or a wildcard that covers it.
    bool accepts(const std::string &type) const;
    // The Request-URI carries headers ("?Route=..."), which a request may
    // not (RFC 3261 19.1.1).
    bool requestUriHasHeaders() const;
    // Exactly one Refer-To, whose value is a URI (with a scheme).
    bool hasReferTarget() const;
    // Expires header value in seconds; -1 without one, and when it is
    // not a number (a date).
    long expires() const;
    // Subscription-State substate ("active", "pending", ...), empty without one.
    std::string subscriptionState() const;
    std::string event() const;
    // One-line summary for the console.
    std::string brief() const;
    sip_t const *raw() const { return sip; }

private:
    sip_t const *sip;
};
