// libFuzzer entry: feeds arbitrary bodies to the remote SDP parser and checks
// what it reads, then checks that writing it out and reading it back agrees.
#include "SdpNegotiator.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool sameCodecs(const std::vector<CodecEntry> &a, const std::vector<CodecEntry> &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].payloadType != b[i].payloadType || a[i].name != b[i].name ||
            a[i].clockRate != b[i].clockRate)
            return false;
    return true;
}

void checkRemote(const SdpNegotiator &negotiator, bool selected) {
    const SessionDescription &remote = negotiator.remoteDescription;
    require(remote.port >= 0 && remote.port <= 65534);
    for (const CodecEntry &codec : remote.codecs) {
        require(codec.payloadType >= 0 && codec.payloadType <= 127);
        require(!codec.name.empty() && codec.name.size() <= 99);
        require(codec.clockRate >= 0);
    }
    require(selected == (negotiator.selectedPayloadType != -1));
    require(selected == (negotiator.selectedClockRate != -1));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The parser logs every line; keep the fuzzer's console readable.
    std::cout.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SdpNegotiator negotiator;
    negotiator.setCodecs({{100, "SPEEX", 16000}, {97, "SPEEX", 8000}, {8, "PCMA", 8000}});
    const bool selected =
        negotiator.parseRemoteSdp(std::string(reinterpret_cast<const char *>(data), size));
    checkRemote(negotiator, selected);

    // What was read, written out again, reads back the same.
    SdpNegotiator writer;
    writer.localDescription = negotiator.remoteDescription;
    SdpNegotiator reader;
    reader.setCodecs(negotiator.localDescription.codecs);
    reader.parseRemoteSdp(writer.buildSdp());
    const SessionDescription &original = negotiator.remoteDescription;
    const SessionDescription &reread = reader.remoteDescription;
    require(reread.version == original.version);
    require(reread.port == original.port);
    // A connection line other than "IN IP4 <address>" is kept whole and so
    // cannot be written back as one; the address check, and so the codec
    // selection, may then come out differently on the way back.
    const std::string &address = original.connectionAddress;
    const bool addressWrittenBack = std::none_of(address.begin(), address.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c));
    });
    require(reread.startTime == original.startTime && reread.stopTime == original.stopTime);
    require(sameCodecs(reread.codecs, original.codecs));
    if (addressWrittenBack) {
        if (!address.empty())
            require(reread.connectionAddress == original.connectionAddress);
        require(reader.selectedPayloadType == negotiator.selectedPayloadType);
        require(reader.selectedClockRate == negotiator.selectedClockRate);
    }
    return 0;
}
