#include "SipMessage.h"

#include "PeerServer.h"

#include <sofia-sip/sip_header.h>
#include <sofia-sip/url.h>

#include <strings.h>

namespace {
std::string orEmpty(const char *text) { return text ? text : ""; }
} // namespace

std::string SipUri::text() const {
    std::string uri = "sip:";
    if (!user.empty())
        uri += user + "@";
    uri += host;
    if (!port.empty())
        uri += ":" + port;
    return uri;
}

SipUri SipUri::fromUrl(url_t const *url) {
    SipUri uri;
    if (!url)
        return uri;
    uri.user = orEmpty(url->url_user);
    uri.password = orEmpty(url->url_password);
    uri.host = orEmpty(url->url_host);
    uri.port = orEmpty(url->url_port);
    uri.valid = (url->url_type == url_sip || url->url_type == url_sips) && !uri.host.empty();
    return uri;
}

SipUri SipUri::parse(const std::string &text) {
    SipUri uri;
    // Blanks and control characters never belong in a URI.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return uri;
    su_home_t home[1] = {SU_HOME_INIT(home)};
    url_t *url = url_make(home, text.c_str());
    if (url && url->url_type == url_sip && url->url_host && *url->url_host && url->url_user &&
        *url->url_user && !url->url_params && !url->url_headers) {
        uri = fromUrl(url);
        // A port must be a number the transport can use.
        if (!uri.port.empty()) {
            long port = -1;
            try {
                port = std::stol(uri.port);
            } catch (...) {
            }
            if (port < 1 || port > 65535 || uri.port.find_first_not_of("0123456789") != std::string::npos)
                uri.valid = false;
        }
    }
    su_home_deinit(home);
    return uri;
}

SipUri SipUri::ofPeer(const std::string &user, const std::string &server) {
    return parse("sip:" + user + "@" + peer::canonicalServer(server));
}

SipUri SipMessage::from() const { return sip && sip->sip_from ? SipUri::fromUrl(sip->sip_from->a_url) : SipUri(); }

SipUri SipMessage::to() const { return sip && sip->sip_to ? SipUri::fromUrl(sip->sip_to->a_url) : SipUri(); }

int SipMessage::statusCode() const { return sip && sip->sip_status ? sip->sip_status->st_status : 0; }

std::string SipMessage::method() const {
    if (sip && sip->sip_request)
        return orEmpty(sip->sip_request->rq_method_name);
    if (sip && sip->sip_cseq)
        return orEmpty(sip->sip_cseq->cs_method_name);
    return {};
}

std::string SipMessage::callId() const { return sip && sip->sip_call_id ? orEmpty(sip->sip_call_id->i_id) : ""; }

bool SipMessage::hasBody() const { return sip && sip->sip_payload && sip->sip_payload->pl_data; }

std::string SipMessage::body() const {
    if (!hasBody())
        return {};
    return std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
}

std::string SipMessage::contentType() const {
    return sip && sip->sip_content_type ? orEmpty(sip->sip_content_type->c_type) : "";
}

bool SipMessage::hasContentEncoding() const { return sip && sip->sip_content_encoding; }

bool SipMessage::accepts(const std::string &type) const {
    if (!sip || !sip->sip_accept)
        return true;
    const std::string mainType = type.substr(0, type.find('/'));
    // An empty Accept names no type: nothing is acceptable.
    for (sip_accept_t const *accept = sip->sip_accept; accept; accept = accept->ac_next) {
        if (!accept->ac_type)
            continue;
        const std::string named = accept->ac_type;
        const std::size_t slash = named.find('/');
        if (strcasecmp(named.c_str(), type.c_str()) == 0 || named == "*/*" ||
            (named.compare(slash + 1, std::string::npos, "*") == 0 &&
             strcasecmp(named.substr(0, slash).c_str(), mainType.c_str()) == 0))
            return true;
    }
    return false;
}

bool SipMessage::requestUriHasHeaders() const {
    return sip && sip->sip_request && sip->sip_request->rq_url->url_headers;
}

bool SipMessage::hasReferTarget() const {
    if (!sip || !sip->sip_refer_to || !sip->sip_refer_to->r_url->url_scheme)
        return false;
    // The parser sets a second Refer-To aside with the headers it could not take.
    for (auto *h = reinterpret_cast<sip_header_t const *>(sip->sip_error); h; h = h->sh_next)
        if (h->sh_class == sip_refer_to_class)
            return false;
    return true;
}

long SipMessage::expires() const {
    // The stack reads a date into ex_date and leaves ex_delta 0.
    if (!sip || !sip->sip_expires || sip->sip_expires->ex_date)
        return -1;
    return static_cast<long>(sip->sip_expires->ex_delta);
}

std::string SipMessage::subscriptionState() const {
    return sip && sip->sip_subscription_state ? orEmpty(sip->sip_subscription_state->ss_substate) : "";
}

std::string SipMessage::event() const { return sip && sip->sip_event ? orEmpty(sip->sip_event->o_type) : ""; }

std::string SipMessage::brief() const {
    if (!sip)
        return "(no message)";
    std::string text;
    if (sip->sip_request) {
        su_home_t home[1] = {SU_HOME_INIT(home)};
        char *uri = url_as_string(home, sip->sip_request->rq_url);
        text = method() + " " + orEmpty(uri);
        su_home_deinit(home);
    } else {
        text = "SIP/2.0 " + std::to_string(statusCode());
    }
    text += " from(" + from().text() + ") to(" + to().text() + ")";
    if (sip->sip_cseq)
        text += " cseq=" + std::to_string(sip->sip_cseq->cs_seq) + " " + orEmpty(sip->sip_cseq->cs_method_name);
    text += " callid=" + callId();
    return text;
}
