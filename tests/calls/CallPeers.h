#pragma once
// The two kinds of party the call tests use: a whole user agent registered
// at the test registrar, and a bare call module on its own endpoint whose
// negotiator and REFER notifications a test can look at.

#include "CAppDialogSet.h"
#include "CallModule.h"
#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "Testbed.h"

#include <future>
#include <sstream>
#include <string>
#include <vector>

inline std::string registrar() {
    return std::string(testbed::registrarHost()) + ":" + std::to_string(testbed::registrarPort());
}

inline std::string callsScenario(const std::string &name) { return std::string(QUOR_CALLS_SIPP_DIR) + "/" + name; }

// The peer of the last report of `kind` ("incomingCall", "answer"), whose
// text is kind, user, server.
inline SipUri reportedPeer(RecordingListener &listener, const std::string &kind) {
    const std::vector<std::string> seen = listener.reports();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        std::istringstream fields(*it);
        std::string word, user, server;
        if (fields >> word >> user >> server && word == kind)
            return SipUri::ofPeer(user, server);
    }
    return {};
}

// A user agent logged in as `user` at the test registrar.
struct Phone {
    Phone(const std::string &user, const std::string &password)
        : user(user), agent((listeners.addListener(&listener), &listeners)) {
        agent.registerUser(user, password, registrar());
        registered = listener.waitFor("registration 1 ");
        listener.clear();
    }
    ~Phone() { agent.shutdown(); }

    std::string user;
    RecordingListener listener;
    ListenerList listeners;
    SipUserAgent agent;
    bool registered = false;
};

// A call module on an endpoint of its own at 127.0.0.1:port(), with the
// local description a login would give it.
struct CallPeer {
    CallPeer() {
        listeners.addListener(&listener);
        endpoint.setDialogSetFactory(&dialogSets);
        std::string error;
        for (int tries = 0; tries < 5 && !endpoint.running(); ++tries)
            endpoint.start(testbed::freeUdpPort(), error);
        SessionDescription &local = negotiator.localDescription;
        negotiator.setUserName("alice");
        negotiator.setSessionId("500");
        negotiator.setSessionVersion("4");
        negotiator.setOriginAddress("127.0.0.1");
        negotiator.setSessionName("QUOR CONFERENCING");
        negotiator.setConnectionAddress("127.0.0.1");
        negotiator.setCodecs({{100, "SPEEX", 16000}, {97, "SPEEX", 8000}});
        local.port = 20000;
        calls.setReferNotifyHandler([this](const SipEvent &notify) {
            referNotifies.push_back(SipMessage(notify.sip).subscriptionState());
        });
    }
    ~CallPeer() {
        endpoint.drainAndDetach();
        endpoint.stopStack();
    }

    // Runs `step` on the dialog thread and waits for it.
    template <typename Step> void run(Step step) {
        std::promise<void> done;
        endpoint.post([&] {
            step();
            done.set_value();
        });
        done.get_future().wait();
    }
    int port() const { return endpoint.port(); }
    void inviteTo(const std::string &target) {
        run([&] { calls.invite(SipUri::parse("sip:alice@127.0.0.1"), SipUri::parse(target), "alicepw"); });
    }

    RecordingListener listener;
    ListenerList listeners;
    SipEndpoint endpoint;
    CAppDialogSetFactory dialogSets;
    SdpNegotiator negotiator;
    CallModule calls{&endpoint, &negotiator, &listeners};
    // Subscription-State of each REFER NOTIFY, dialog thread only.
    std::vector<std::string> referNotifies;
};
