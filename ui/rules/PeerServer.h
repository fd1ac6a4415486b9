#pragma once

#include <string>

// The SIP side names a peer's server as host:port, with port 0 when the
// peer's URI carries none; a contact is usually typed without a port. A bare
// host and the same host with ":0" are therefore one server.
namespace rules {

inline std::string canonicalServer(const std::string &server) {
    const std::string noPort = ":0";
    if (server.size() > noPort.size() && server.compare(server.size() - noPort.size(), noPort.size(), noPort) == 0)
        return server.substr(0, server.size() - noPort.size());
    return server;
}

inline bool sameServer(const std::string &a, const std::string &b) {
    return canonicalServer(a) == canonicalServer(b);
}

} // namespace rules
