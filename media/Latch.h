#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A one-shot signal raised on a streaming thread and awaited, with a bound, by teardown.
class Latch {
public:
    void open()
    {
        std::lock_guard<std::mutex> hold(lock);
        opened = true;
        changed.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [this] { return opened; });
    }
    void reset()
    {
        std::lock_guard<std::mutex> hold(lock);
        opened = false;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;
};
