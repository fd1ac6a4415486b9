#pragma once

#include "QuorListener.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A listener that records every report as one line of text, so tests can
// wait for a report and check the order of what arrived:
//   "registration 1 Registration Successful alice  127.0.0.1:15060"
//   "subscription bob 127.0.0.1:0 1", "invite 0 Call Failed", "offerRejected u h",
//   "incomingCall u h", "answer u h", "terminated u h peer" (how it ended: sessionEndName),
//   "audio", "message u h text", "messageFailed u h code reason | text"
class RecordingListener : public QuorListener {
public:
    void onUserSubscription(std::string user, std::string server, bool online) override {
        record("subscription " + user + " " + server + " " + (online ? "1" : "0"));
    }
    void onUserRegistration(int code, std::string progress, std::string user, std::string password,
                            std::string host) override {
        record("registration " + std::to_string(code) + " " + progress + " " + user + " " + password + " " + host);
    }
    void onUserInvite(int code, std::string progress) override {
        record("invite " + std::to_string(code) + " " + progress);
    }
    void onOfferRejected(std::string user, std::string host) override { record("offerRejected " + user + " " + host); }
    void onIncomingCall(std::string user, std::string host) override { record("incomingCall " + user + " " + host); }
    void onAnswer(std::string user, std::string host) override { record("answer " + user + " " + host); }
    void onSessionTerminated(std::string user, std::string host, SessionEnd end) override {
        record("terminated " + user + " " + host + " " + sessionEndName(end));
    }
    void onCreateNewAudioSession() override { record("audio"); }
    void onIncomingMessage(std::string user, std::string server, std::string message) override {
        record("message " + user + " " + server + " " + message);
    }
    void onMessageFailed(std::string user, std::string server, std::string message, int code,
                         std::string reason) override {
        record("messageFailed " + user + " " + server + " " + std::to_string(code) + " " + reason + " | " + message);
    }

    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // Waits until some report starts with `prefix`; true when one did in time.
    bool waitFor(const std::string &prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitUntil([&](const std::vector<std::string> &seen) { return countOf(seen, prefix) > 0; }, timeout);
    }

    // Waits until `count` reports start with `prefix`.
    bool waitForCount(const std::string &prefix, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitUntil([&](const std::vector<std::string> &seen) { return countOf(seen, prefix) >= count; },
                         timeout);
    }

    std::size_t count(const std::string &prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        return countOf(lines, prefix);
    }

    // Forgets every report and the memory that held them.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string>().swap(lines);
    }

private:
    static std::size_t countOf(const std::vector<std::string> &seen, const std::string &prefix) {
        std::size_t n = 0;
        for (const auto &line : seen)
            if (line.compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }

    bool waitUntil(const std::function<bool(const std::vector<std::string> &)> &done,
                   std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(lines); });
    }

    void record(std::string line) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(line));
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};
