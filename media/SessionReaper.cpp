#include "SessionReaper.h"

#include "ConferencingSession.h"

#include <algorithm>
#include <chrono>

SessionReaper::~SessionReaper()
{
    drain();
}

void SessionReaper::retire(std::unique_ptr<ConferencingSession> session)
{
    if (!session)
        return;
    teardowns.erase(std::remove_if(teardowns.begin(), teardowns.end(),
                        [](const std::future<void> &done) {
                            return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                        }),
        teardowns.end());
    session->requestStop();
    teardowns.push_back(std::async(std::launch::async, [ended = std::move(session)]() mutable {
        ended->wait();
        ended.reset();
    }));
}

void SessionReaper::drain()
{
    teardowns.clear(); // each future's destructor waits for its teardown
}
