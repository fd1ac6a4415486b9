#include "MediaAddress.h"

#include "DottedQuad.h"

#include <arpa/inet.h>

std::optional<MediaAddress> MediaAddress::fromText(const std::string &dotted, uint16_t port)
{
    const std::optional<uint32_t> ip = parseDottedQuad(dotted);
    if (!ip)
        return std::nullopt;
    return MediaAddress{*ip, port};
}

bool MediaAddress::isUnicast() const
{
    return isUnicastAddress(ip);
}

std::string MediaAddress::ipText() const
{
    in_addr raw{};
    raw.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}
