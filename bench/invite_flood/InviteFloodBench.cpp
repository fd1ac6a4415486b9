// Floods one user agent with INVITEs that nobody answers, from one sipp UAC
// on loopback, and measures what the agent keeps of them once every ring
// time and transaction is over. The reference does the same work with
// MESSAGEs, which the agent answers at once: an INVITE that is over should
// cost no more than that. Prints "median (min–max) over N runs".
#include "ProcessFigures.h"
#include "SipUserAgent.h"
#include "SippRunner.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Short timers, so that everything that ends does so within seconds.
constexpr int ringMs = 3000;
constexpr int transactionLifeMs = 2000;

long heapInUseKib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

struct Figures {
    long heapGrowthKib; // heap in use once everything is over, minus before
    long rssAfterKib;   // resident memory once everything is over
};

Figures flood(const char *scenario, int requests) {
    ListenerList listeners;
    SipUserAgent agent(&listeners);
    malloc_trim(0);
    long heapBefore = heapInUseKib();
    testbed::SippRunner sipp(scenario, {"-m", std::to_string(requests), "-r", "1000", "-l", std::to_string(requests)},
                             120, agent.sipPort());
    sipp.wait();
    // Ringing INVITEs give up after the ring time; answered transactions are
    // kept 64 x T1 against retransmissions. What stays after that is kept for good.
    std::this_thread::sleep_for(std::chrono::milliseconds(ringMs + 2 * transactionLifeMs + 2000));
    malloc_trim(0);
    Figures figures{heapInUseKib() - heapBefore, currentRssKib()};
    agent.shutdown();
    return figures;
}

std::string summary(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return std::to_string(values[values.size() / 2]) + " (" + std::to_string(values.front()) + "–" +
           std::to_string(values.back()) + ")";
}

} // namespace

int main(int argc, char **argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    setenv("QUOR_LOCAL_ADDRESS", "127.0.0.1", 0);
    setenv("QUOR_SIP_RING_MS", std::to_string(ringMs).c_str(), 1);
    setenv("QUOR_SIP_T1X64_MS", std::to_string(transactionLifeMs).c_str(), 1);
    std::printf("memory before any flood: %ld KiB resident\n", currentRssKib());
    for (auto [name, scenario] : {std::pair{"INVITEs nobody answers", QUOR_BENCH_INVITES},
                                  std::pair{"MESSAGEs (reference)", QUOR_BENCH_MESSAGES}}) {
        std::vector<long> heap;
        std::vector<long> rss;
        for (int run = 0; run < runs; ++run) {
            Figures figures = flood(scenario, requests);
            heap.push_back(figures.heapGrowthKib);
            rss.push_back(figures.rssAfterKib);
        }
        std::printf("%d %s: heap in use grew %s KiB, resident afterwards %s KiB, over %d runs\n", requests, name,
                    summary(heap).c_str(), summary(rss).c_str(), runs);
    }
    std::printf("peak resident memory %ld KiB\n", peakRssKib());
    return 0;
}
