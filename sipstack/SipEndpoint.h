#pragma once

#include "CommandQueue.h"
#include "MasterProfile.h"
#include "NameServerRelay.h"
#include "SipEvent.h"

#include <sofia-sip/su_wait.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The SIP endpoint: the dialog thread we own (it runs the su_root on which
// NUA delivers every event), the stack thread NUA starts itself, the command
// queue, the master profile, digest authentication and the routing of events
// to the usages. Every nua_* call happens on the dialog thread.
class SipEndpoint {
public:
    SipEndpoint();
    ~SipEndpoint();
    SipEndpoint(const SipEndpoint &) = delete;
    SipEndpoint &operator=(const SipEndpoint &) = delete;

    // Receive buffer asked for the SIP socket. The default (about 200 KiB)
    // holds only some 200 datagrams, 30 ms of a burst of incoming MESSAGEs;
    // what overflows is lost and comes back only with the sender's
    // retransmission half a second later. The kernel caps this at
    // net.core.rmem_max.
    static constexpr unsigned receiveBufferBytes = 4 * 1024 * 1024;

    MasterProfile &profile() { return profile_; }
    void setDialogSetFactory(DialogSetFactory *factory) { dialogSetFactory = factory; }
    // Routes new incoming requests of this kind (nua_i_message, ...) to a usage.
    void routeIncoming(nua_event_t event, SipUsage *usage);
    // Usages whose onStackStarted runs when the stack comes up.
    void addUsage(SipUsage *usage) { usages.push_back(usage); }

    // Transaction timer T1 x 64 in milliseconds (0 keeps the library's 32 s).
    void setTransactionTimeout(unsigned ms) { transactionTimeoutMs = ms; }

    // Brings the stack up on UDP/IPv4 at the port, on every interface unless
    // QUOR_LOCAL_ADDRESS names one; false
    // (with the reason in `error`) when the port cannot be opened.
    bool start(int port, std::string &error);
    bool running() const { return nua != nullptr; }
    int port() const { return port_; }

    // Any thread: queued and carried out in posting order on the dialog thread.
    void post(CommandQueue::Command command);

    using Deadline = std::chrono::steady_clock::time_point;
    // How long the end of the run waits for the SIP side, drain and stop together.
    static constexpr std::chrono::milliseconds stopLimit{1000};

    // Main thread, at the end of the run. First every command posted so far is
    // carried out and the usages are detached (no handler runs after that);
    // then `stopStack` shuts the stack down and joins the dialog thread.
    // Each returns false when the dialog thread has not done so by the
    // deadline (a command or the stack that never returns): the thread is
    // then left running, and the process must end without waiting for it.
    bool drainAndDetach(Deadline deadline = farAway());
    bool stopStack(Deadline deadline = farAway());

    // Dialog thread only.
    nua_t *stack() const { return nua; }
    // The loop of the dialog thread, for timers of the usages.
    su_root_t *eventLoop() const { return root; }
    // A new outgoing handle with its own context, owned by `usage`.
    // To is also the request URI; From is the profile's default From.
    nua_handle_t *createHandle(std::unique_ptr<DialogSet> dialogSet, SipUsage *usage,
                               const std::string &to);
    void destroyHandle(nua_handle_t *handle);
    std::size_t handleCount() const { return handles.size(); }

    // The machine's address for origin and media: QUOR_LOCAL_ADDRESS when
    // set (the stack then listens on that address only), else the first
    // non-loopback IPv4 address, loopback only when there is no other.
    static std::string hostAddress();

private:
    static void nuaCallback(nua_event_t event, int status, char const *phrase, nua_t *nua,
                            nua_magic_t *magic, nua_handle_t *nh, nua_hmagic_t *hmagic,
                            sip_t const *sip, tagi_t tags[]);
    static int onWake(su_root_magic_t *, su_wait_t *, su_wakeup_arg_t *arg);
    void threadMain(int port);
    void dispatch(SipEvent &event);
    bool answerChallenge(const SipEvent &event);
    DialogSet *contextFor(nua_handle_t *handle, sip_t const *sip);
    void handleOpened(nua_handle_t *handle);
    int refusalOf(const SipEvent &event) const;
    void rejectUnrouted(const SipEvent &event);
    static Deadline farAway() { return std::chrono::steady_clock::now() + std::chrono::hours(24); }
    // Leaves the dialog thread running for good.
    void abandonDialogThread();

    MasterProfile profile_;
    CommandQueue commands;
    DialogSetFactory *dialogSetFactory = nullptr;
    std::map<nua_event_t, SipUsage *> incomingRoutes;
    std::vector<SipUsage *> usages;
    std::map<nua_handle_t *, std::unique_ptr<DialogSet>> handles;
    // The Allow of every handle: the stack's default handle, which takes
    // the requests outside any dialog, leaves REFER out (allowedMethods).
    std::string allowInDialogs;
    unsigned transactionTimeoutMs = 0;
    // The only name server the stack's resolver talks to.
    std::unique_ptr<NameServerRelay> nameServers;

    std::thread dialogThread;
    su_root_t *root = nullptr;
    nua_t *nua = nullptr;
    int port_ = 0;
    bool detached = false;
    bool abandoned = false;

    // Set by the dialog thread as its last step.
    std::mutex endMutex;
    std::condition_variable endCondition;
    bool ended = false;

    // Start-up hand-shake between the constructor's thread and the dialog thread.
    std::mutex startMutex;
    std::condition_variable startCondition;
    enum class StartState { Pending, Up, Failed } startState = StartState::Pending;
    std::string startError;
};
