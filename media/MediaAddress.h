#pragma once

#include <cstdint>
#include <optional>
#include <string>

// An IPv4 address (host byte order) and a UDP port.
struct MediaAddress {
    uint32_t ip = 0;
    uint16_t port = 0;

    // Strict dotted-decimal text; anything else is no address.
    static std::optional<MediaAddress> fromText(const std::string &dotted, uint16_t port);
    std::string ipText() const;
    // 0.0.0.0: the peer takes no media (a held stream).
    bool isHold() const { return ip == 0; }
    bool isUnicast() const;
};
