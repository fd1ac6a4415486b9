// Floods one user agent with MESSAGEs from a sipp UAC on loopback at rising
// rates; prints, per rate, how many of the messages were answered and
// reported, the rate achieved and the process's memory afterwards. The
// sustained rate is the highest one with none lost.
#include "ProcessFigures.h"
#include "SipUserAgent.h"
#include "SippRunner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <algorithm>

namespace {

// Counts the reported messages and remembers when the last one came.
class CountingListener : public QuorListener {
public:
    void onIncomingMessage(std::string, std::string, std::string) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        last = std::chrono::steady_clock::now();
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
    std::chrono::steady_clock::time_point lastReport() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::chrono::steady_clock::time_point last;
};

// How long the stack keeps an answered transaction: 64 x T1.
long transactionLifeMs() {
    const char *t1x64 = std::getenv("QUOR_SIP_T1X64_MS");
    return t1x64 ? std::atol(t1x64) : 32000;
}

} // namespace

int main(int argc, char **argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Everything stays on loopback unless the caller chose an address.
    setenv("QUOR_LOCAL_ADDRESS", "127.0.0.1", 0);
    CountingListener listener;
    ListenerList listeners;
    listeners.addListener(&listener);
    SipUserAgent agent(&listeners);
    long rssIdle = currentRssKib();

    int sustained = 0;
    for (int rate : {1000, 2000, 4000, 8000, 16000}) {
        listener.reset();
        auto start = std::chrono::steady_clock::now();
        testbed::SippRunner sipp(QUOR_BENCH_SCENARIO,
                                 {"-m", std::to_string(messages), "-r", std::to_string(rate), "-l", "2000"}, 120,
                                 agent.sipPort());
        int status = sipp.wait();
        int reported = listener.waitFor(messages);
        double seconds = std::chrono::duration<double>(listener.lastReport() - start).count();
        bool lossless = status == 0 && reported == messages;
        std::printf("asked %5d/s: %d of %d reported, sipp %s, %.0f messages/s, memory %ld KiB\n", rate, reported,
                    messages, status == 0 ? "saw every 200" : "saw failures", reported / seconds, currentRssKib());
        if (!lossless)
            break;
        sustained = std::max(sustained, static_cast<int>(reported / seconds));
    }
    // Answered transactions are kept for 64 x T1 against retransmissions;
    // what stays after that would be a leak.
    std::this_thread::sleep_for(std::chrono::milliseconds(transactionLifeMs() + 2000));
    malloc_trim(0);
    long rssSettled = currentRssKib();
    agent.shutdown();
    std::printf("sustained without loss: %d messages/s; memory %ld KiB idle, %ld KiB once the transactions "
                "are gone, peak %ld KiB\n",
                sustained, rssIdle, rssSettled, peakRssKib());
    return sustained > 0 ? 0 : 1;
}
