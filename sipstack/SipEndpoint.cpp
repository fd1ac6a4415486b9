#include "SipEndpoint.h"

#include "MessageClass.h"
#include "SipMessage.h"

#include <sofia-sip/msg_header.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sresolv.h>
#include <sofia-sip/su_localinfo.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/tport_tag.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>

extern "C" {
// The stack's own logs; exported by the library but declared in no header.
extern su_log_t tport_log[];
extern su_log_t nta_log[];
extern su_log_t nua_log[];
extern su_log_t nea_log[];
extern su_log_t sresolv_log[];
extern su_log_t stun_log[];
extern su_log_t iptsec_log[];
}

namespace {

void discardLogLine(void *, char const *, va_list) {}

// The stack writes its own diagnostics ("tport_udp_error", "nta: ...") to
// stderr; the user sees only the program's lines there.
void silenceStackLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (su_log_t *log : {su_log_default, su_log_global, tport_log, nta_log, nua_log, nea_log, sresolv_log,
                               stun_log, iptsec_log})
            su_log_redirect(log, &discardLogLine, nullptr);
    });
}

// The methods the stack itself allows, with the profile's added. REFER is
// allowed only inside a dialog: the stack answers one outside a dialog
// (405) before anything else happens. Offered to us instead, it would make
// the stack open an implicit subscription and post a NOTIFY "100 Trying"
// for it the moment we are told, racing our refusal, which often lost.
std::string allowedMethods(const std::string &profileMethods, bool referToo) {
    std::string all = "INVITE, ACK, BYE, CANCEL, OPTIONS, PRACK, MESSAGE, SUBSCRIBE, NOTIFY, UPDATE";
    for (std::size_t at = 0; at < profileMethods.size();) {
        std::size_t end = profileMethods.find(", ", at);
        if (end == std::string::npos)
            end = profileMethods.size();
        const std::string method = profileMethods.substr(at, end - at);
        if ((referToo || method != "REFER") && (", " + all + ",").find(", " + method + ",") == std::string::npos)
            all += ", " + method;
        at = end + 2;
    }
    return all;
}

bool isResponseEvent(nua_event_t event) {
    return event >= nua_r_register && event <= nua_r_method;
}

// Requests that reach us outside any usage's handle.
bool isIncomingRequest(nua_event_t event) {
    switch (event) {
    case nua_i_invite:
    case nua_i_message:
    case nua_i_subscribe:
    case nua_i_notify:
    case nua_i_refer:
    case nua_i_info:
    case nua_i_publish:
    case nua_i_update:
    case nua_i_options:
        return true;
    default:
        return false;
    }
}

// The realm a 401/407 names, in its double quotes; empty when it names none.
std::string challengedRealm(sip_t const *response, int status) {
    if (!response)
        return {};
    msg_auth_t const *challenge = status == 401 ? response->sip_www_authenticate : response->sip_proxy_authenticate;
    char const *realm = challenge ? msg_params_find(challenge->au_params, "realm=") : nullptr;
    return realm && realm[0] == '"' ? realm : std::string();
}

} // namespace

SipEndpoint::SipEndpoint() = default;

SipEndpoint::~SipEndpoint() {
    if (dialogThread.joinable()) {
        drainAndDetach();
        stopStack();
    }
}

void SipEndpoint::routeIncoming(nua_event_t event, SipUsage *usage) { incomingRoutes[event] = usage; }

bool SipEndpoint::start(int port, std::string &error) {
    {
        std::lock_guard<std::mutex> lock(startMutex);
        startState = StartState::Pending;
        startError.clear();
    }
    {
        std::lock_guard<std::mutex> lock(endMutex);
        ended = false;
    }
    if (!nameServers)
        nameServers = std::make_unique<NameServerRelay>();
    dialogThread = std::thread(&SipEndpoint::threadMain, this, port);
    std::unique_lock<std::mutex> lock(startMutex);
    startCondition.wait(lock, [this] { return startState != StartState::Pending; });
    if (startState == StartState::Failed) {
        lock.unlock();
        dialogThread.join();
        error = startError;
        return false;
    }
    port_ = port;
    return true;
}

void SipEndpoint::threadMain(int port) {
    silenceStackLogs();
    su_init();
    su_home_t home[1] = {SU_HOME_INIT(home)};
    root = su_root_create(nullptr);
    su_wait_t wait[1];
    su_wait_create(wait, commands.wakeFd(), SU_WAIT_IN);
    su_root_register(root, wait, &SipEndpoint::onWake, reinterpret_cast<su_wakeup_arg_t *>(this), 0);

    const char *bound = std::getenv("QUOR_LOCAL_ADDRESS");
    std::string url = "sip:" + std::string(bound && *bound ? bound : "0.0.0.0") + ":" + std::to_string(port) +
                      ";transport=udp";
    nua = nua_create(root, &SipEndpoint::nuaCallback, reinterpret_cast<nua_magic_t *>(this),
                     NUTAG_URL(url.c_str()), NUTAG_MEDIA_ENABLE(0), NTATAG_MCLASS(sipMessageClass()),
                     NUTAG_OUTBOUND("no-validate no-options-keepalive"), TPTAG_UDP_RMEM(receiveBufferBytes),
                     // The stack's own STUN server writes a line to stderr for
                     // every request, straight past its logs; a phone serves none.
                     TPTAG_STUN_SERVER(0),
                     TAG_IF(!nameServers->resolverConfig().empty(),
                            SRESTAG_RESOLV_CONF(nameServers->resolverConfig().c_str())),
                     TAG_IF(transactionTimeoutMs, NTATAG_SIP_T1X64(transactionTimeoutMs)), TAG_END());
    if (!nua) {
        std::lock_guard<std::mutex> lock(startMutex);
        startState = StartState::Failed;
        startError = "cannot open SIP port " + std::to_string(port) + " (UDP)";
    }
    if (nua) {
        allowInDialogs = allowedMethods(profile_.allowHeader(), true);
        const std::string allowOutside = allowedMethods(profile_.allowHeader(), false);
        // No User-Agent or Server header: the stack would name itself there.
        // REFERs in a dialog are answered here (refusalOf), not accepted by
        // the stack; every handle allows them (handleOpened).
        nua_set_params(nua, SIPTAG_ALLOW_STR(allowOutside.c_str()), NUTAG_APPL_METHOD("REFER"),
                       SIPTAG_USER_AGENT(static_cast<sip_user_agent_t const *>(SIP_NONE)), TAG_END());
        std::string supported = profile_.supportedHeader();
        if (!supported.empty())
            nua_set_params(nua, SIPTAG_SUPPORTED_STR(supported.c_str()), TAG_END());
        for (SipUsage *usage : usages)
            usage->onStackStarted(nua);
        // The stack applies settings in the order given, once its loop runs;
        // a request arriving before then would meet its defaults (a REFER
        // accepted with 202 and a NOTIFY of its own). The endpoint counts as
        // started when the answer to this last request says all are applied.
        nua_get_params(nua, TAG_ANY(), TAG_END());
        su_root_run(root);
        nua_destroy(nua);
        nua = nullptr;
    } else {
        startCondition.notify_all();
    }
    handles.clear();
    su_root_deregister(root, su_root_unregister(root, wait, &SipEndpoint::onWake,
                                                reinterpret_cast<su_wakeup_arg_t *>(this)));
    su_root_destroy(root);
    root = nullptr;
    su_home_deinit(home);
    su_deinit();
    std::lock_guard<std::mutex> lock(endMutex);
    ended = true;
    endCondition.notify_all();
}

int SipEndpoint::onWake(su_root_magic_t *, su_wait_t *, su_wakeup_arg_t *arg) {
    reinterpret_cast<SipEndpoint *>(arg)->commands.runPending();
    return 0;
}

void SipEndpoint::post(CommandQueue::Command command) { commands.post(std::move(command)); }

bool SipEndpoint::drainAndDetach(Deadline deadline) {
    if (!dialogThread.joinable() || detached)
        return !abandoned;
    // Shared: the command may still run after a wait that gave up.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([this, done] {
        detached = true;
        for (SipUsage *usage : usages)
            usage->onStackStopping();
        done->set_value();
    });
    if (finished.wait_until(deadline) == std::future_status::ready)
        return true;
    abandonDialogThread();
    return false;
}

bool SipEndpoint::stopStack(Deadline deadline) {
    if (!dialogThread.joinable())
        return !abandoned;
    // Left alone, NUA would send un-REGISTER, un-SUBSCRIBE and BYE for what
    // is still live and wait up to 32 s for their answers. The sign-offs the
    // user asked for went out before; destroying every handle first drops
    // whatever still waits, so the shutdown completes at once.
    post([this] {
        for (auto &entry : handles)
            nua_handle_destroy(entry.first);
        handles.clear();
        nua_shutdown(nua);
    });
    std::unique_lock<std::mutex> lock(endMutex);
    if (!endCondition.wait_until(lock, deadline, [this] { return ended; })) {
        lock.unlock();
        abandonDialogThread();
        return false;
    }
    lock.unlock();
    dialogThread.join();
    return true;
}

void SipEndpoint::abandonDialogThread() {
    std::cerr << "The SIP side did not stop in time; left behind" << std::endl;
    abandoned = true;
    dialogThread.detach();
}

nua_handle_t *SipEndpoint::createHandle(std::unique_ptr<DialogSet> dialogSet, SipUsage *usage,
                                        const std::string &to) {
    dialogSet->owner = usage;
    DialogSet *context = dialogSet.get();
    const std::string &from = profile_.defaultFrom();
    nua_handle_t *handle = nua_handle(nua, reinterpret_cast<nua_hmagic_t *>(context),
                                      SIPTAG_TO_STR(to.c_str()),
                                      TAG_IF(!from.empty(), SIPTAG_FROM_STR(from.c_str())), TAG_END());
    if (!handle)
        return nullptr;
    const SipUri target = SipUri::parse(to);
    if (const std::string proxy = profile_.proxyFor(target.host, target.port); target.valid && !proxy.empty())
        nua_set_hparams(handle, NUTAG_PROXY(proxy.c_str()), TAG_END());
    handleOpened(handle);
    handles[handle] = std::move(dialogSet);
    return handle;
}

void SipEndpoint::handleOpened(nua_handle_t *handle) {
    nua_set_hparams(handle, SIPTAG_ALLOW_STR(allowInDialogs.c_str()), TAG_END());
}

void SipEndpoint::destroyHandle(nua_handle_t *handle) {
    if (!handle)
        return;
    nua_handle_destroy(handle);
    handles.erase(handle);
}

void SipEndpoint::nuaCallback(nua_event_t event, int status, char const *phrase, nua_t *,
                              nua_magic_t *magic, nua_handle_t *nh, nua_hmagic_t *hmagic,
                              sip_t const *sip, tagi_t tags[]) {
    auto *self = reinterpret_cast<SipEndpoint *>(magic);
    if (event == nua_r_get_params) {
        std::lock_guard<std::mutex> lock(self->startMutex);
        self->startState = StartState::Up;
        self->startCondition.notify_all();
        return;
    }
    if (event == nua_r_shutdown) {
        if (status >= 200)
            su_root_break(self->root);
        return;
    }
    if (self->detached)
        return;
    DialogSet *context = reinterpret_cast<DialogSet *>(hmagic);
    if (!context && nh)
        context = self->contextFor(nh, sip);
    SipEvent sipEvent{event, status, phrase, nh, context, sip, tags};
    self->dispatch(sipEvent);
}

DialogSet *SipEndpoint::contextFor(nua_handle_t *handle, sip_t const *sip) {
    auto it = handles.find(handle);
    if (it != handles.end())
        return it->second.get();
    std::unique_ptr<DialogSet> context =
        dialogSetFactory ? dialogSetFactory->createDialogSet(sip) : std::make_unique<DialogSet>();
    DialogSet *raw = context.get();
    nua_handle_bind(handle, reinterpret_cast<nua_hmagic_t *>(raw));
    handleOpened(handle);
    handles[handle] = std::move(context);
    return raw;
}

void SipEndpoint::dispatch(SipEvent &event) {
    if (answerChallenge(event))
        return;
    if (int code = refusalOf(event)) {
        nua_respond(event.handle, code, sip_status_phrase(code), NUTAG_WITH_THIS(nua), TAG_END());
        // A handle the request opened itself goes with it; a dialog's stays.
        if (!(event.dialogSet && event.dialogSet->owner))
            destroyHandle(event.handle);
        return;
    }
    SipUsage *usage = event.dialogSet ? event.dialogSet->owner : nullptr;
    if (!usage) {
        auto route = incomingRoutes.find(event.event);
        if (route != incomingRoutes.end()) {
            usage = route->second;
            if (event.dialogSet)
                event.dialogSet->owner = usage;
        }
    }
    if (usage)
        usage->onSipEvent(event);
    else if (isIncomingRequest(event.event))
        rejectUnrouted(event);
}

// Answers the first 401/407 of every handle with the profile's credential,
// under whatever realm the challenge names (registrars addressed by IP and
// PBXs with a fixed realm name their own); a second one means the
// credential is wrong and reaches the usage as a failure.
bool SipEndpoint::answerChallenge(const SipEvent &event) {
    if ((event.status != 401 && event.status != 407) || !isResponseEvent(event.event) || !event.dialogSet)
        return false;
    const DigestCredential &credential = profile_.digestCredential();
    if (event.dialogSet->challengeAnswered || credential.empty())
        return false;
    event.dialogSet->challengeAnswered = true;
    std::string realm = challengedRealm(event.sip, event.status);
    if (realm.empty())
        realm = "\"" + credential.realm + "\"";
    std::string auth = "Digest:" + realm + ":" + credential.user + ":" + credential.password;
    nua_authenticate(event.handle, NUTAG_AUTH(auth.c_str()), TAG_END());
    return true;
}

// Requests answered before any usage sees them, in a dialog or outside one.
// A Request-URI with headers is malformed (RFC 3261 19.1.1). No REFER is
// ever carried out here: accepting one would leave the referrer waiting for
// NOTIFYs that never come, so one in a dialog is declined, or called bad
// when it names no single target (RFC 3515 2.4.2).
int SipEndpoint::refusalOf(const SipEvent &event) const {
    if (!isIncomingRequest(event.event) || event.status >= 200)
        return 0;
    SipMessage request(event.sip);
    if (request.requestUriHasHeaders())
        return 400;
    if (event.event == nua_i_refer)
        return request.hasReferTarget() ? 603 : 400;
    return 0;
}

void SipEndpoint::rejectUnrouted(const SipEvent &event) {
    if (event.status < 200 && event.event != nua_i_notify)
        nua_respond(event.handle, SIP_501_NOT_IMPLEMENTED, NUTAG_WITH_THIS(nua), TAG_END());
    destroyHandle(event.handle);
}

std::string SipEndpoint::hostAddress() {
    if (const char *configured = std::getenv("QUOR_LOCAL_ADDRESS"); configured && *configured)
        return configured;
    su_localinfo_t hints{};
    hints.li_family = AF_INET;
    su_localinfo_t *list = nullptr;
    std::string loopback = "127.0.0.1";
    if (su_getlocalinfo(&hints, &list) != 0)
        return loopback;
    std::string found;
    for (su_localinfo_t *li = list; li && found.empty(); li = li->li_next) {
        if (li->li_family != AF_INET || !li->li_addr)
            continue;
        char text[INET_ADDRSTRLEN];
        auto *in = reinterpret_cast<const sockaddr_in *>(li->li_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            continue;
        found = text;
    }
    su_freelocalinfo(list);
    return found.empty() ? loopback : found;
}
