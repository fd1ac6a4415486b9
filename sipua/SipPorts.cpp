/*
 * Turns random values into SIP and RTP port numbers and draws until a port passes a test the
 * caller gives; for RTP the test tries UDP binds. Example: r = 5 gives SIP port 10005 and RTP port
 * 10006; r = 22767 gives port 0, which draw skips.
 */
#include "SipPorts.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SipPorts {

int sipPortFor(int r) { return (r + 10000) % 32768; }

int rtpPortFor(int r) {
    int port = sipPortFor(r);
    return port % 2 ? port + 1 : port;
}

int draw(const std::function<int()> &random, const std::function<int(int)> &rule,
         const std::function<bool(int)> &usable) {
    for (int attempt = 0; attempt < maxDraws; ++attempt) {
        int port = rule(random());
        if (port >= 1024 && port <= 65535 && usable(port))
            return port;
    }
    return -1;
}

namespace {
// Binds a throwaway socket on all interfaces and closes it at once; a failed socket() counts as
// not free.
bool udpPortFree(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return free;
}
} // namespace

bool rtpPairFree(int port) { return port + 1 <= 65535 && udpPortFree(port) && udpPortFree(port + 1); }

} // namespace SipPorts
