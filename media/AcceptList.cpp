#include "AcceptList.h"

#include <gst/net/gstnetaddressmeta.h>

#include <algorithm>

void AcceptList::add(const MediaAddress &address)
{
    std::lock_guard<std::mutex> hold(lock);
    if (std::find(addresses.begin(), addresses.end(), address.ip) == addresses.end())
        addresses.push_back(address.ip);
}

bool AcceptList::accepts(uint32_t ip) const
{
    std::lock_guard<std::mutex> hold(lock);
    return std::find(addresses.begin(), addresses.end(), ip) != addresses.end();
}

void AcceptList::guard(GstElement *udpSource)
{
    g_object_set(udpSource, "retrieve-sender-address", TRUE, nullptr);
    GstPad *pad = gst_element_get_static_pad(udpSource, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &AcceptList::onBuffer, this, nullptr);
    gst_object_unref(pad);
}

GstPadProbeReturn AcceptList::onBuffer(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstNetAddressMeta *meta = gst_buffer_get_net_address_meta(buffer);
    if (!meta || !G_IS_INET_SOCKET_ADDRESS(meta->addr))
        return GST_PAD_PROBE_DROP;
    GInetAddress *sender = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(meta->addr));
    if (g_inet_address_get_family(sender) != G_SOCKET_FAMILY_IPV4)
        return GST_PAD_PROBE_DROP;
    const guint8 *b = g_inet_address_to_bytes(sender);
    const uint32_t ip = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return static_cast<AcceptList *>(self)->accepts(ip) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}
