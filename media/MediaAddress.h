#pragma once

#include <cstdint>
#include <string>

// An IPv4 address (host byte order) and a UDP port.
struct MediaAddress {
    uint32_t ip = 0;
    uint16_t port = 0;

    // Dotted-quad text as the socket library reads it: anything else gives 255.255.255.255.
    static MediaAddress fromText(const std::string &dotted, uint16_t port);
    std::string ipText() const;
};
