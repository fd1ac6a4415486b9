#pragma once
// Our user agent logged in at the test registrar, sending and recording
// WAV files instead of using a sound card.

#include "InteropPeers.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"

#include <future>
#include <string>

namespace interop {

struct Phone {
    Phone(const std::string &user, const std::string &password)
        : user(user), agent((listeners.addListener(&listener), &listeners)) {
        agent.registerUser(user, password, registrar());
        // Media on loopback: the peers are bound there.
        agent.setMediaIp("127.0.0.1");
        registered = listener.waitFor("registration 1 ");
        listener.clear();
    }
    ~Phone() { agent.shutdown(); }

    // From the next media start on.
    void useFiles(const std::string &input, const std::string &record) {
        agent.setInputFile(input, true);
        agent.setRecordFile(record, true);
    }

    // Ends the media and waits, so that the recording is complete.
    void stopMedia() {
        agent.renewMediaSession();
        std::promise<void> done;
        agent.post([&] { done.set_value(); });
        done.get_future().wait();
    }

    std::string uri() const { return "sip:" + user + "@" + registrar(); }

    std::string user;
    RecordingListener listener;
    ListenerList listeners;
    SipUserAgent agent;
    bool registered = false;
};

} // namespace interop
