#include "ClosingPorts.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ClosingPorts {

namespace {

std::mutex lock;
std::condition_variable released;
std::vector<uint16_t> closing; // one entry per closing session

} // namespace

void add(uint16_t portBase)
{
    std::lock_guard<std::mutex> hold(lock);
    closing.push_back(portBase);
}

void remove(uint16_t portBase)
{
    std::lock_guard<std::mutex> hold(lock);
    const auto at = std::find(closing.begin(), closing.end(), portBase);
    if (at != closing.end())
        closing.erase(at);
    released.notify_all();
}

void waitUntilFree(uint16_t portBase, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(lock);
    released.wait_for(hold, limit,
        [portBase] { return std::find(closing.begin(), closing.end(), portBase) == closing.end(); });
}

} // namespace ClosingPorts
