#pragma once

#include "MediaAddress.h"

#include <gst/gst.h>

#include <cstdint>
#include <mutex>
#include <vector>

// Addresses whose packets are let in; matched on the IP only, any port.
// Installed as a buffer probe on the UDP sources, it drops everything else.
class AcceptList {
public:
    void add(const MediaAddress &address);
    bool accepts(uint32_t ip) const;
    void guard(GstElement *udpSource);

private:
    static GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    mutable std::mutex lock;
    std::vector<uint32_t> addresses;
};
