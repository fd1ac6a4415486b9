#include "NameServerRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <iostream>

namespace {

constexpr std::size_t headerSize = 12;
constexpr auto forgetAfter = std::chrono::minutes(2);

// The first word of a resolver configuration line.
std::string keyword(const std::string &line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

bool parseAddress(const std::string &text, sockaddr_storage &address) {
    std::memset(&address, 0, sizeof address);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(53);
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(53);
        return true;
    }
    return false;
}

bool sameAddress(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        auto &x = reinterpret_cast<const sockaddr_in &>(a);
        auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
    auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

uint16_t queryId(const char *message) {
    return static_cast<uint16_t>((static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]));
}

int udpSocket(int family) { return socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// An unconnected socket hears of ICMP errors only when it asks to.
int upstreamSocket(int family) {
    int fd = udpSocket(family);
    int on = 1;
    if (fd >= 0)
        setsockopt(fd, family == AF_INET ? SOL_IP : SOL_IPV6, family == AF_INET ? IP_RECVERR : IPV6_RECVERR, &on,
                   sizeof on);
    return fd;
}

} // namespace

NameServerRelay::NameServerRelay(std::string systemConfig) : systemConfig(std::move(systemConfig)) {
    face = udpSocket(AF_INET);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    upstream4 = upstreamSocket(AF_INET);
    upstream6 = upstreamSocket(AF_INET6);
    stopFd = eventfd(0, EFD_CLOEXEC);
    if (face < 0 || stopFd < 0 || bind(face, reinterpret_cast<sockaddr *>(&loopback), sizeof loopback) != 0 ||
        !writeResolverConfig()) {
        std::cerr << "No name server relay on 127.0.0.1: host names are looked up without it" << std::endl;
        configPath.clear();
        return;
    }
    reloadServers();
    thread = std::thread(&NameServerRelay::run, this);
}

NameServerRelay::~NameServerRelay() {
    if (thread.joinable()) {
        uint64_t one = 1;
        if (write(stopFd, &one, sizeof one) < 0) {
            // An eventfd counter cannot overflow from one write.
        }
        thread.join();
    }
    for (int fd : {face, upstream4, upstream6, stopFd, configFd})
        if (fd >= 0)
            close(fd);
}

bool NameServerRelay::writeResolverConfig() {
    socklen_t length = sizeof(sockaddr_in);
    sockaddr_in bound{};
    getsockname(face, reinterpret_cast<sockaddr *>(&bound), &length);

    std::string text;
    std::ifstream system(systemConfig);
    for (std::string line; std::getline(system, line);) {
        const std::string word = keyword(line);
        if (word != "nameserver" && word != "port")
            text += line + "\n";
    }
    text += "nameserver 127.0.0.1\nport " + std::to_string(ntohs(bound.sin_port)) + "\n";

    // A file without a name, so nothing is left behind.
    configFd = memfd_create("resolver", MFD_CLOEXEC);
    if (configFd < 0 || write(configFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return false;
    configPath = "/proc/self/fd/" + std::to_string(configFd);
    return true;
}

void NameServerRelay::reloadServers() {
    struct stat status {};
    if (stat(systemConfig.c_str(), &status) == 0 && status.st_mtim.tv_sec == systemConfigTime.tv_sec &&
        status.st_mtim.tv_nsec == systemConfigTime.tv_nsec && !servers.empty())
        return;
    systemConfigTime = status.st_mtim;
    servers.clear();
    std::ifstream system(systemConfig);
    for (std::string line; std::getline(system, line);) {
        std::istringstream words(line);
        std::string word, address;
        words >> word >> address;
        sockaddr_storage server;
        if (word == "nameserver" && parseAddress(address, server))
            servers.push_back(server);
    }
    // The resolver's rule: no name server listed means the local one.
    sockaddr_storage local;
    if (servers.empty() && parseAddress("127.0.0.1", local))
        servers.push_back(local);
}

void NameServerRelay::run() {
    pollfd waits[] = {{face, POLLIN, 0}, {upstream4, POLLIN, 0}, {upstream6, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 4, -1) < 0)
            continue;
        if (waits[3].revents)
            return;
        if (waits[0].revents & POLLIN)
            relayQuery();
        for (int i : {1, 2}) {
            if (waits[i].revents & POLLIN)
                relayAnswer(waits[i].fd);
            if (waits[i].revents & POLLERR)
                relayRefusal(waits[i].fd);
        }
    }
}

void NameServerRelay::relayQuery() {
    char buffer[65536];
    Pending asker{};
    asker.clientLength = sizeof asker.client;
    ssize_t got = recvfrom(face, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&asker.client),
                           &asker.clientLength);
    if (got < static_cast<ssize_t>(headerSize))
        return;
    reloadServers();

    asker.asked = std::chrono::steady_clock::now();
    for (auto it = pending.begin(); it != pending.end();)
        it = asker.asked - it->second.asked > forgetAfter ? pending.erase(it) : std::next(it);

    asker.sent = 0;
    asker.refused = 0;
    for (const sockaddr_storage &server : servers) {
        const int out = server.ss_family == AF_INET ? upstream4 : upstream6;
        const socklen_t length = server.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (out >= 0 && sendto(out, buffer, static_cast<size_t>(got), 0,
                               reinterpret_cast<const sockaddr *>(&server), length) == got)
            ++asker.sent;
    }
    if (asker.sent > 0)
        pending[queryId(buffer)] = asker;
    else
        answerFailure(std::string(buffer, static_cast<size_t>(got)), asker);
}

void NameServerRelay::relayRefusal(int upstream) {
    // The error queue gives back the query that was refused.
    char buffer[65536];
    char control[512];
    iovec data{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = recvmsg(upstream, &message, MSG_ERRQUEUE);
    if (got < static_cast<ssize_t>(headerSize))
        return;
    auto asker = pending.find(queryId(buffer));
    if (asker == pending.end() || ++asker->second.refused < asker->second.sent)
        return;
    answerFailure(std::string(buffer, static_cast<size_t>(got)), asker->second);
    pending.erase(asker);
}

void NameServerRelay::answerFailure(const std::string &query, const Pending &asker) {
    const std::string failure = serverFailure(query);
    sendto(face, failure.data(), failure.size(), 0, reinterpret_cast<const sockaddr *>(&asker.client),
           asker.clientLength);
}

void NameServerRelay::relayAnswer(int upstream) {
    char buffer[65536];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = recvfrom(upstream, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (got < static_cast<ssize_t>(headerSize))
        return;
    bool known = false;
    for (const sockaddr_storage &server : servers)
        known = known || sameAddress(server, from);
    auto asker = pending.find(queryId(buffer));
    if (!known || asker == pending.end())
        return;
    // The first answer wins; the other servers' are dropped.
    sendto(face, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr *>(&asker->second.client),
           asker->second.clientLength);
    pending.erase(asker);
}

std::string NameServerRelay::serverFailure(const std::string &query) {
    if (query.size() < headerSize)
        return {};
    // The question ends after its name's zero label and type and class.
    std::size_t end = headerSize;
    while (end < query.size() && query[end] != 0 && (static_cast<unsigned char>(query[end]) & 0xC0) == 0)
        end += 1 + static_cast<unsigned char>(query[end]);
    end += 1 + 4;
    const bool oneQuestion = query[4] == 0 && query[5] == 1 && end <= query.size();
    std::string answer = query.substr(0, oneQuestion ? end : headerSize);
    answer[2] = static_cast<char>(0x80 | (query[2] & 0x79)); // response, same opcode and RD
    answer[3] = static_cast<char>(0x80 | 2);                // recursion available, server failure
    answer[4] = 0;
    answer[5] = oneQuestion ? 1 : 0;
    for (std::size_t i = 6; i < headerSize; ++i)
        answer[i] = 0;
    return answer;
}
