#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The name server the SIP stack's resolver is given: a relay on loopback,
// run on a thread of its own, that passes every query on to the name
// servers of the system's resolver configuration and their answers back.
//
// The stack's resolver, once it cannot connect its socket to a name server
// (no route to it: a machine offline), picks that same server again at
// once and never returns to its event loop, so the SIP thread spins for
// good. Its connect to loopback cannot fail; a query that cannot be sent to
// any real name server is answered "server failure" at once instead.
class NameServerRelay {
public:
    // Reads the name servers from `systemConfig` again whenever it changes.
    explicit NameServerRelay(std::string systemConfig = "/etc/resolv.conf");
    ~NameServerRelay();
    NameServerRelay(const NameServerRelay &) = delete;
    NameServerRelay &operator=(const NameServerRelay &) = delete;

    // A resolver configuration (a file path) naming the relay as the only
    // name server, with the system configuration's search list and options;
    // empty when the relay could not be set up (no loopback).
    const std::string &resolverConfig() const { return configPath; }

    // The answer to a query when no name server can be reached: the query's
    // header and question with the response bit and "server failure" set.
    static std::string serverFailure(const std::string &query);

private:
    struct Pending {
        sockaddr_storage client;
        socklen_t clientLength;
        std::chrono::steady_clock::time_point asked;
        std::size_t sent;    // name servers the query went to
        std::size_t refused; // of them, those that refused it (ICMP)
    };

    void run();
    void relayQuery();
    void relayAnswer(int upstream);
    // A name server's refusal of a query: when all have refused it, the
    // stack's resolver hears so at once, as it would on its own socket.
    void relayRefusal(int upstream);
    void answerFailure(const std::string &query, const Pending &asker);
    void reloadServers();
    bool writeResolverConfig();

    std::string systemConfig;
    struct timespec systemConfigTime {};
    std::vector<sockaddr_storage> servers;
    std::map<uint16_t, Pending> pending;

    int face = -1;          // where the stack's resolver sends its queries
    int upstream4 = -1;     // towards IPv4 name servers
    int upstream6 = -1;     // towards IPv6 name servers
    int stopFd = -1;
    int configFd = -1;
    std::string configPath;
    std::thread thread;
};
