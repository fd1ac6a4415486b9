#include "ClosingPorts.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace ClosingPorts {

namespace {

using Entry = std::pair<uint16_t, const void *>; // port base, closing session

std::mutex lock;
std::condition_variable released;
std::vector<Entry> closing;

} // namespace

void add(uint16_t portBase, const void *session)
{
    std::lock_guard<std::mutex> hold(lock);
    closing.emplace_back(portBase, session);
}

void remove(uint16_t portBase, const void *session)
{
    std::lock_guard<std::mutex> hold(lock);
    const auto at = std::find(closing.begin(), closing.end(), Entry(portBase, session));
    if (at != closing.end())
        closing.erase(at);
    released.notify_all();
}

void waitUntilFree(uint16_t portBase, const void *self, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(lock);
    released.wait_for(hold, limit, [portBase, self] {
        return std::none_of(closing.begin(), closing.end(),
            [&](const Entry &entry) { return entry.first == portBase && entry.second != self; });
    });
}

} // namespace ClosingPorts
