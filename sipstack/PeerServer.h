#pragma once

#include <string>

// The SIP side names a peer's server host:port, with port 0 when the peer's
// URI carries none (SipUri::server); a person types a server with or without
// its port. Port 0 therefore stands for no port: host:0 and the bare host are
// one server, and host:0 is addressed as the bare host.
namespace peer {

// The server as an address writes it: without a port of 0.
inline std::string canonicalServer(const std::string &server) {
    const std::size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == server.size())
        return server;
    if (server.find_first_not_of('0', colon + 1) != std::string::npos)
        return server;
    return server.substr(0, colon);
}

inline bool sameServer(const std::string &a, const std::string &b) {
    return canonicalServer(a) == canonicalServer(b);
}

// Whether two peers, each a user at a server, are one: the one comparison
// of peers on the SIP side and in the contact list.
inline bool samePeer(const std::string &userA, const std::string &serverA, const std::string &userB,
                     const std::string &serverB) {
    return userA == userB && sameServer(serverA, serverB);
}

} // namespace peer
