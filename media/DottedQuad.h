#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Strict dotted-decimal IPv4 text: four decimal fields of 0-255 without
// leading zeros or signs, nothing else. inet_addr would also take host
// shorthand ("127.1"), octal ("0177.1") and hex, and turn any failure into
// the broadcast address. Host byte order.
inline std::optional<uint32_t> parseDottedQuad(const std::string &text)
{
    uint32_t address = 0;
    std::size_t i = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + uint32_t(text[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        address = (address << 8) | value;
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

// An address media may be sent to: not 0.0.0.0/8 ("this host", which Linux
// delivers locally), not multicast (224/4, no group is ever joined) and not
// reserved or broadcast (240/4).
inline bool isUnicastAddress(uint32_t address)
{
    const uint32_t top = address >> 24;
    return top != 0 && top < 224;
}
