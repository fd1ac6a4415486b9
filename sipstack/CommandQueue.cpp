#include "CommandQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>

CommandQueue::CommandQueue() : eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (eventFd < 0)
        throw std::runtime_error("cannot create the command queue's eventfd");
}

CommandQueue::~CommandQueue() { close(eventFd); }

void CommandQueue::post(Command command) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(std::move(command));
    }
    uint64_t one = 1;
    if (write(eventFd, &one, sizeof one) < 0) {
        // The counter cannot overflow in practice; a failed wake-up still
        // leaves the command queued for the next one.
    }
}

void CommandQueue::runPending() {
    uint64_t count;
    while (read(eventFd, &count, sizeof count) > 0) {
    }
    for (;;) {
        Command command;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending.empty())
                return;
            command = std::move(pending.front());
            pending.pop_front();
        }
        try {
            command();
        } catch (const std::exception &e) {
            // A failing command must never end the dialog thread.
            std::cerr << "SIP command failed: " << e.what() << std::endl;
        }
    }
}
