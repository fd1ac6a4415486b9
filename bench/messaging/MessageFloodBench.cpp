// A flood of incoming MESSAGEs from a sipp UAC on loopback, straight to one
// user agent: `message_flood_bench [rate] [seconds]` floods at `rate`
// (default 4000/s) for `seconds` (default 30) and reports the heap held per
// pending server transaction, the peak memory, and what remains once the
// transactions have expired.
#include "BenchFigures.h"
#include "ProcessFigures.h"
#include "SipUserAgent.h"
#include "SippFlood.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts the reported messages.
class CountingListener : public QuorListener {
public:
    void onIncomingMessage(std::string, std::string, std::string) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }
    // Waits until `expected` messages arrived or nothing came for a second.
    int waitFor(int expected) {
        std::unique_lock<std::mutex> lock(mutex);
        while (count < expected) {
            int before = count;
            changed.wait_for(lock, std::chrono::seconds(1));
            if (count == before)
                break;
        }
        return count;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// How long the stack keeps an answered transaction: 64 x T1.
long transactionLifeMs() {
    const char *t1x64 = std::getenv("QUOR_SIP_T1X64_MS");
    return t1x64 ? std::atol(t1x64) : 32000;
}

size_t heapInUse() {
    return mallinfo2().uordblks;
}

int floodMemory(int rate, int seconds) {
    CountingListener listener;
    ListenerList listeners;
    listeners.addListener(&listener);
    SipUserAgent agent(&listeners);
    malloc_trim(0);
    const long rssIdle = currentRssKib();
    const size_t heapIdle = heapInUse();
    const int messages = rate * seconds;
    const SippFloodResult sipp = sippFlood(agent.sipPort(), "sipp", rate, messages);
    const int reported = listener.waitFor(messages);
    // Every message of the flood is still within its transaction's life.
    const size_t heapFlood = heapInUse();
    const long rssFlood = currentRssKib();
    std::this_thread::sleep_for(std::chrono::milliseconds(transactionLifeMs() + 3000));
    malloc_trim(0);
    const size_t heapAfter = heapInUse();
    const long rssAfter = currentRssKib();
    agent.shutdown();
    std::printf("flood of %d/s for %d s: %d of %d reported, sipp status %d, %ld retransmissions\n", rate, seconds,
                reported, messages, sipp.status, sipp.retransmissions);
    std::printf("memory: idle %ld KiB, after the flood %ld KiB, peak %ld KiB, once the transactions expired %ld KiB\n",
                rssIdle, rssFlood, peakRssKib(), rssAfter);
    printFigure("messages.flood_bytes_per_transaction", {double(heapFlood - heapIdle) / messages}, "B", "<=2048");
    printFigure("messages.flood_peak_rss", {peakRssKib() / 1024.0}, "MB", "<300");
    printFigure("messages.flood_heap_left", {(double(heapAfter) - double(heapIdle)) / 1024.0}, "KiB", "<=1024");
    return reported == messages ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // Everything stays on loopback unless the caller chose an address.
    setenv("QUOR_LOCAL_ADDRESS", "127.0.0.1", 0);
    try {
        return floodMemory(argc > 1 ? std::atoi(argv[1]) : 4000, argc > 2 ? std::atoi(argv[2]) : 30);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "message benchmark failed: %s\n", e.what());
        return 1;
    }
}
