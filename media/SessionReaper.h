#pragma once

#include <future>
#include <memory>
#include <vector>

class ConferencingSession;

// Tears ended calls' media sessions down off the caller's thread: stopping a
// session waits for its RTCP BYE to leave, which must not hold up the next
// call. A new session on the same ports waits for the old one's sockets
// (ClosingPorts), nothing else does.
class SessionReaper {
public:
    SessionReaper() = default;
    ~SessionReaper();
    SessionReaper(const SessionReaper &) = delete;
    SessionReaper &operator=(const SessionReaper &) = delete;

    // Asks the session to stop at once; joining and destroying it happen in the background.
    void retire(std::unique_ptr<ConferencingSession> session);
    // Returns once every retired session is destroyed.
    void drain();

private:
    std::vector<std::future<void>> teardowns;
};
