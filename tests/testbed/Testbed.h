#pragma once
// Where the test bed lives: registrar address, scripts, scenarios, run dir.
// The values come from the quor_testbed CMake target.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testbed {

inline const char* registrarHost() { return "127.0.0.1"; }
// The build's test registrar port, unless a runner that started a registrar
// of its own on a free port names that one in the environment.
inline int registrarPort()
{
    const char* port = std::getenv("QUOR_TEST_REGISTRAR_PORT");
    return port ? std::atoi(port) : QUOR_TEST_REGISTRAR_PORT;
}

inline std::string servicesScript(const std::string& name)
{
    return std::string(QUOR_TESTBED_SERVICES_DIR) + "/" + name;
}

inline std::string sippScenario(const std::string& name)
{
    return std::string(QUOR_TESTBED_SIPP_DIR) + "/" + name;
}

// Run dir of the build tree for logs and private service instances.
inline std::string runDir() { return QUOR_TESTBED_RUN_DIR; }

// A UDP port on 127.0.0.1 that was free a moment ago.
inline int freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("no UDP socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    close(fd);
    if (!ok)
        throw std::runtime_error("no free UDP port on 127.0.0.1");
    return ntohs(addr.sin_port);
}

// Waits until something has bound UDP 127.0.0.1:port (e.g. a sipp peer that
// must listen before it is called); false after timeoutMs.
inline bool waitForUdpListener(int port, int timeoutMs = 3000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
        close(fd);
        if (taken)
            return true;
        usleep(20 * 1000);
    }
    return false;
}

} // namespace testbed
