#pragma once

#include "SessionEnd.h"

#include <string>

// Everything the SIP side reports reaches the user interface through this
// interface. Every default body does nothing, so a listener overrides only
// what it uses.
class QuorListener {
public:
    virtual ~QuorListener() = default;
    virtual void onUserSubscription(std::string /*user*/, std::string /*server*/, bool /*online*/) {}
    virtual void onUserRegistration(int /*code*/, std::string /*progress*/, std::string /*user*/, std::string /*password*/, std::string /*host*/) {}
    virtual void onUserInvite(int /*code*/, std::string /*progress*/) {}
    virtual void onOfferRejected(std::string /*user*/, std::string /*host*/) {}
    virtual void onIncomingCall(std::string /*user*/, std::string /*host*/) {}
    virtual void onAnswer(std::string /*user*/, std::string /*host*/) {}
    virtual void onSessionTerminated(std::string /*user*/, std::string /*host*/, SessionEnd /*end*/) {}
    virtual void onCreateNewAudioSession() {}
    virtual void onIncomingMessage(std::string /*user*/, std::string /*server*/, std::string /*message*/) {}
    // A message of the user's that did not reach the peer: `code` is the
    // final answer (408 for no answer at all), or 0 when nothing was sent,
    // and `reason` its status text or why nothing was sent.
    virtual void onMessageFailed(std::string /*user*/, std::string /*server*/, std::string /*message*/, int /*code*/,
                                 std::string /*reason*/) {}
};
