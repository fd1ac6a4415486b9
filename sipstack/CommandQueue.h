#pragma once

#include <deque>
#include <functional>
#include <mutex>

// Commands posted from any thread and carried out one at a time, in posting
// order, on the dialog thread. Posting never blocks on the dialog thread's work:
// it appends under a short lock and wakes the loop through an eventfd.
class CommandQueue {
public:
    using Command = std::function<void()>;

    CommandQueue();
    ~CommandQueue();
    CommandQueue(const CommandQueue &) = delete;
    CommandQueue &operator=(const CommandQueue &) = delete;

    int wakeFd() const { return eventFd; }
    void post(Command command);
    // Runs every command posted so far; called on the dialog thread when woken.
    void runPending();

private:
    int eventFd;
    std::mutex mutex;
    std::deque<Command> pending;
};
