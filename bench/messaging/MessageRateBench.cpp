// Incoming MESSAGEs from a sipp UAC on loopback, straight to one user agent.
//   message_rate_bench rate [seconds]   holds rising rates for `seconds` each
//       (default 10); the sustained rate is the highest level at which every
//       message was reported and answered in time: sipp saw every 200 and
//       never had to retransmit.
//   message_rate_bench flood [rate] [seconds]   floods at `rate` (default
//       4000/s) for `seconds` (default 30) and reports the heap held per
//       pending server transaction, the peak memory, and what remains once
//       the transactions have expired.
#include "BenchFigures.h"
#include "ProcessFigures.h"
#include "SipUserAgent.h"
#include "SippRunner.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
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
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        count = 0;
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

// Cumulative column `name` of the last line of a sipp statistics file (-1 when absent).
long sippStatistic(const std::string &path, const std::string &name) {
    std::ifstream in(path);
    std::string header, line, last;
    std::getline(in, header);
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    std::istringstream names(header), values(last);
    std::string column, value;
    while (std::getline(names, column, ';') && std::getline(values, value, ';'))
        if (column == name)
            return std::atol(value.c_str());
    return -1;
}

struct Flood {
    int status = -1;
    int reported = 0;
    long retransmissions = -1;
};

// Sends `messages` MESSAGEs at `rate` per second and waits for their reports.
Flood flood(SipUserAgent &agent, CountingListener &listener, int rate, int messages) {
    listener.reset();
    const std::string stats = testbed::runDir() + "/sipp/message-flood-" + std::to_string(getpid()) + "-"
        + std::to_string(rate) + ".csv";
    std::remove(stats.c_str());
    // sipp's own 64 KiB socket buffer drops answers above some 7 000/s and
    // then retransmits as if we had been late; give it as much room as ours.
    testbed::SippRunner sipp(QUOR_BENCH_SCENARIO,
                             {"-m", std::to_string(messages), "-r", std::to_string(rate), "-l",
                              std::to_string(rate), "-trace_stat", "-stf", stats, "-fd", "1", "-buff_size",
                              "4194304"},
                             messages / rate + 60, agent.sipPort());
    Flood f;
    f.status = sipp.wait();
    f.reported = listener.waitFor(messages);
    f.retransmissions = sippStatistic(stats, "Retransmissions(C)");
    return f;
}

int rates(int holdSeconds) {
    CountingListener listener;
    ListenerList listeners;
    listeners.addListener(&listener);
    SipUserAgent agent(&listeners);
    int sustained = 0;
    for (int rate : {2000, 4000, 6000, 8000, 10000, 12000, 16000}) {
        const int messages = rate * holdSeconds;
        const Flood f = flood(agent, listener, rate, messages);
        const bool clean = f.status == 0 && f.reported == messages && f.retransmissions == 0;
        std::printf("%5d/s for %d s: %d of %d reported, sipp status %d, %ld retransmissions, memory %ld KiB\n",
                    rate, holdSeconds, f.reported, messages, f.status, f.retransmissions, currentRssKib());
        std::fflush(stdout);
        if (!clean)
            break;
        sustained = rate;
    }
    agent.shutdown();
    printFigure("messages.sustained_rate", {double(sustained)}, "/s", ">=6000");
    return sustained > 0 ? 0 : 1;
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
    const Flood f = flood(agent, listener, rate, messages);
    // Every message of the flood is still within its transaction's life.
    const size_t heapFlood = heapInUse();
    const long rssFlood = currentRssKib();
    std::this_thread::sleep_for(std::chrono::milliseconds(transactionLifeMs() + 3000));
    malloc_trim(0);
    const size_t heapAfter = heapInUse();
    const long rssAfter = currentRssKib();
    agent.shutdown();
    std::printf("flood of %d/s for %d s: %d of %d reported, sipp status %d, %ld retransmissions\n", rate, seconds,
                f.reported, messages, f.status, f.retransmissions);
    std::printf("memory: idle %ld KiB, after the flood %ld KiB, peak %ld KiB, once the transactions expired %ld KiB\n",
                rssIdle, rssFlood, peakRssKib(), rssAfter);
    printFigure("messages.flood_bytes_per_transaction", {double(heapFlood - heapIdle) / messages}, "B", "<=2048");
    printFigure("messages.flood_peak_rss", {peakRssKib() / 1024.0}, "MB", "<300");
    printFigure("messages.flood_heap_left", {(double(heapAfter) - double(heapIdle)) / 1024.0}, "KiB", "<=1024");
    return f.reported == messages ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // Everything stays on loopback unless the caller chose an address.
    setenv("QUOR_LOCAL_ADDRESS", "127.0.0.1", 0);
    const std::string mode = argc > 1 ? argv[1] : "rate";
    try {
        if (mode == "flood")
            return floodMemory(argc > 2 ? std::atoi(argv[2]) : 4000, argc > 3 ? std::atoi(argv[3]) : 30);
        return rates(argc > 2 ? std::atoi(argv[2]) : 10);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "message benchmark failed: %s\n", e.what());
        return 1;
    }
}
