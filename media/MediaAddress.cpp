#include "MediaAddress.h"

#include <arpa/inet.h>

MediaAddress MediaAddress::fromText(const std::string &dotted, uint16_t port)
{
    MediaAddress address;
    address.ip = ntohl(inet_addr(dotted.c_str()));
    address.port = port;
    return address;
}

std::string MediaAddress::ipText() const
{
    in_addr raw{};
    raw.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}
