// Registers and unregisters N user agents at once against a private kamailio
// on loopback; prints the throughput of those parallel registrations and the
// memory of the whole process holding the N agents.
#include "BenchFigures.h"
#include "KamailioInstance.h"
#include "ProcessFigures.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "Testbed.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    int agents = argc > 1 ? std::atoi(argv[1]) : 50;
    if (agents < 1 || agents > 100)
        agents = 50;
    testbed::KamailioInstance registrar(testbed::freeUdpPort());
    if (!registrar.started()) {
        std::fprintf(stderr, "kamailio did not start: %s\n", registrar.scriptLog().c_str());
        return 1;
    }
    std::string server = "127.0.0.1:" + std::to_string(registrar.port());

    struct Phone {
        RecordingListener listener;
        ListenerList listeners;
        std::unique_ptr<SipUserAgent> agent;
    };
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < agents; ++i) {
        auto phone = std::make_unique<Phone>();
        phone->listeners.addListener(&phone->listener);
        phone->agent = std::make_unique<SipUserAgent>(&phone->listeners);
        phones.push_back(std::move(phone));
    }
    long rssIdle = currentRssKib();

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < agents; ++i)
        phones[i]->agent->registerUser("user" + std::to_string(i), "secret", server);
    int registered = 0;
    for (auto &phone : phones)
        registered += phone->listener.waitFor("registration 1 ", std::chrono::seconds(20));
    double registerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long rssRegistered = currentRssKib();

    start = std::chrono::steady_clock::now();
    for (auto &phone : phones)
        phone->agent->unregister("", "", "");
    int removed = 0;
    for (auto &phone : phones)
        removed += phone->listener.waitFor("registration 2 ", std::chrono::seconds(20));
    double unregisterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    for (auto &phone : phones)
        phone->agent->shutdown();
    std::printf("%d user agents at once: %d registered in %.1f ms (challenge included), %d removed in %.1f ms\n",
                agents, registered, registerMs, removed, unregisterMs);
    std::printf("process memory: %ld KiB with %d idle agents, %ld KiB registered, peak %ld KiB\n", rssIdle, agents,
                rssRegistered, peakRssKib());
    const std::string parallel = std::to_string(agents) + "_parallel";
    printFigure("registration.throughput_" + parallel, {agents * 1000.0 / registerMs}, "reg/s");
    printFigure("registration.process_rss_" + std::to_string(agents) + "_idle_agents", {rssIdle / 1024.0}, "MiB");
    return registered == agents && removed == agents ? 0 : 1;
}
