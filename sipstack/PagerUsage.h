#pragma once

#include "SipEndpoint.h"
#include "SipMessage.h"

#include <map>
#include <string>

// A MESSAGE we sent, until its final answer.
class ClientPagerMessage {
public:
    ClientPagerMessage(std::string target, std::string body) : target_(std::move(target)), body_(std::move(body)) {}
    const std::string &target() const { return target_; }
    const std::string &body() const { return body_; }

private:
    std::string target_;
    std::string body_;
};

// A MESSAGE that reached us outside any dialog, until it is answered.
class ServerPagerMessage {
public:
    ServerPagerMessage(nua_t *nua, nua_handle_t *handle) : nua(nua), handle(handle) {}
    // Sends the final answer at once; later calls do nothing.
    void accept(int code = 200);
    bool answered() const { return answered_; }

private:
    nua_t *nua;
    nua_handle_t *handle;
    bool answered_ = false;
};

// The outcome of the MESSAGEs we send.
class ClientPagerMessageHandler {
public:
    virtual ~ClientPagerMessageHandler() = default;
    virtual void onSuccess(ClientPagerMessage &message, const SipMessage &response) = 0;
    // Any final answer of 300 or more, a time-out included (408, made by the
    // stack, which may give no response); nothing is retried.
    virtual void onFailure(ClientPagerMessage &message, int status, const std::string &phrase,
                           const SipMessage &response) = 0;
};

// MESSAGEs that arrive outside a dialog with a body type the profile
// supports for MESSAGE, not encoded (or no body at all).
class ServerPagerMessageHandler {
public:
    virtual ~ServerPagerMessageHandler() = default;
    virtual void onMessageArrived(ServerPagerMessage &message, const SipMessage &request) = 0;
};

// The pager usage: one MESSAGE per handle both ways. Incoming MESSAGEs whose
// body cannot be read (refuseUnreadableBody) are answered 415 here and never
// reach the handler; a MESSAGE inside a call's dialog arrives on the call's
// handle and is not ours.
class PagerUsage : public SipUsage {
public:
    explicit PagerUsage(SipEndpoint &endpoint);
    void setClientHandler(ClientPagerMessageHandler *handler) { clientHandler = handler; }
    void setServerHandler(ServerPagerMessageHandler *handler) { serverHandler = handler; }

    // Dialog thread. Sends `body` as text/plain, byte for byte, to `target`
    // from the profile's default From, on a handle of its own (new Call-ID).
    void page(const std::string &target, const std::string &body);

    void onStackStarted(nua_t *nua) override;
    void onSipEvent(const SipEvent &event) override;

private:
    void onIncoming(const SipEvent &event);
    void onResponse(const SipEvent &event);

    SipEndpoint &endpoint;
    ClientPagerMessageHandler *clientHandler = nullptr;
    ServerPagerMessageHandler *serverHandler = nullptr;
    std::map<nua_handle_t *, ClientPagerMessage> outgoing;
};
