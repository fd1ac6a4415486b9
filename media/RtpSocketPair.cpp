#include "RtpSocketPair.h"

#include "GstSupport.h"

RtpSocketPair::~RtpSocketPair()
{
    close();
}

bool RtpSocketPair::bind(uint16_t portBase, std::string &error)
{
    if (portBase == 0 || portBase % 2 != 0) {
        error = "The RTP port base must be a non-zero even number";
        return false;
    }
    rtpSocket = bindOne(portBase, error);
    if (rtpSocket)
        rtcpSocket = bindOne(static_cast<uint16_t>(portBase + 1), error);
    if (!rtcpSocket) {
        close();
        return false;
    }
    return true;
}

GSocket *RtpSocketPair::bindOne(uint16_t port, std::string &error)
{
    GError *err = nullptr;
    GSocket *socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &err);
    if (!socket) {
        error = "Cannot create a UDP socket: " + takeErrorText(err);
        return nullptr;
    }
    GInetAddress *any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(any, port);
    const bool bound = g_socket_bind(socket, address, FALSE, &err);
    g_object_unref(address);
    g_object_unref(any);
    if (!bound) {
        error = "Cannot bind UDP port " + std::to_string(port) + ": " + takeErrorText(err);
        g_object_unref(socket);
        return nullptr;
    }
    return socket;
}

void RtpSocketPair::disallowBroadcast()
{
    for (GSocket *socket : {rtpSocket, rtcpSocket})
        if (socket)
            g_socket_set_broadcast(socket, FALSE);
}

void RtpSocketPair::close()
{
    for (GSocket **socket : {&rtpSocket, &rtcpSocket}) {
        if (*socket) {
            g_socket_close(*socket, nullptr);
            g_object_unref(*socket);
            *socket = nullptr;
        }
    }
}
