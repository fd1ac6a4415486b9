#pragma once
// A bare SIP peer on a UDP socket at 127.0.0.1: sends text exactly as given
// and keeps every datagram that comes back, for tests that need messages no
// well-behaved stack would send, or a registrar that stops answering.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rawsip {

// Value of the first header `name` (case-insensitive, compact forms not
// resolved), without leading blanks; empty when absent.
inline std::string header(const std::string &message, const std::string &name) {
    std::size_t lineStart = message.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        std::size_t lineEnd = message.find("\r\n", lineStart);
        if (lineEnd == lineStart || lineEnd == std::string::npos)
            break;
        std::string line = message.substr(lineStart, lineEnd - lineStart);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string field = line.substr(0, colon);
            while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
                field.pop_back();
            if (strcasecmp(field.c_str(), name.c_str()) == 0) {
                std::size_t value = line.find_first_not_of(" \t", colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
        lineStart = lineEnd;
    }
    return {};
}

// Status code of a response, 0 for a request.
inline int statusCode(const std::string &message) {
    if (message.compare(0, 8, "SIP/2.0 ") != 0)
        return 0;
    return std::atoi(message.c_str() + 8);
}

inline bool isRequest(const std::string &message, const std::string &method) {
    return message.compare(0, method.size() + 1, method + " ") == 0;
}

// A response to `request` with the headers a UAS copies, plus `extra`
// (CRLF-terminated lines) and no body.
inline std::string responseTo(const std::string &request, int code, const std::string &phrase,
                              const std::string &extra = {}) {
    std::string to = header(request, "To");
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=raw" + std::to_string(code);
    return "SIP/2.0 " + std::to_string(code) + " " + phrase + "\r\nVia: " + header(request, "Via") +
           "\r\nFrom: " + header(request, "From") + "\r\nTo: " + to + "\r\nCall-ID: " + header(request, "Call-ID") +
           "\r\nCSeq: " + header(request, "CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

class Peer {
public:
    Peer() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("no UDP socket on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~Peer() { close(fd); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int port() const { return port_; }

    void sendTo(int port, const std::string &text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // Answers to where the last datagram came from.
    void reply(const std::string &text) { sendTo(lastSender, text); }

    // Reads until a datagram satisfying `match` arrives (it is returned and
    // kept) or the time is up (empty text). Datagrams already kept count.
    std::string waitFor(const std::function<bool(const std::string &)> &match,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        for (const std::string &seen : kept)
            if (match(seen))
                return seen;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[65536];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (got < 0)
                continue;
            lastSender = ntohs(from.sin_port);
            kept.emplace_back(buffer, static_cast<std::size_t>(got));
            if (match(kept.back()))
                return kept.back();
        }
    }

    // The first response with this Call-ID and a code other than 100.
    std::string response(const std::string &callId, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return waitFor(
            [&](const std::string &m) {
                int code = statusCode(m);
                return code > 100 && header(m, "Call-ID") == callId;
            },
            timeout);
    }
    // The first response with this Call-ID whose code is `code`.
    std::string response(const std::string &callId, int code,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return waitFor([&](const std::string &m) { return statusCode(m) == code && header(m, "Call-ID") == callId; },
                       timeout);
    }
    // Everything received so far.
    const std::vector<std::string> &received() const { return kept; }

private:
    int fd;
    int port_ = 0;
    int lastSender = 0;
    std::vector<std::string> kept;
};

} // namespace rawsip
