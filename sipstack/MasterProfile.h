#pragma once

#include <set>
#include <string>
#include <map>

// What every request of this user agent is made with: the default From, the
// one digest credential that answers every challenge, and what the agent
// announces and accepts. Touched only on the dialog thread.
struct DigestCredential {
    std::string realm;
    std::string user;
    std::string password;
    bool empty() const { return user.empty(); }
};

class MasterProfile {
public:
    void setDefaultFrom(std::string from) { defaultFrom_ = std::move(from); }
    const std::string &defaultFrom() const { return defaultFrom_; }

    void setDigestCredential(std::string realm, std::string user, std::string password) {
        credential_ = {std::move(realm), std::move(user), std::move(password)};
    }
    const DigestCredential &digestCredential() const { return credential_; }

    void setDefaultRegistrationTime(unsigned seconds) { registrationTime_ = seconds; }
    unsigned defaultRegistrationTime() const { return registrationTime_; }

    // The registrar at host:port serves its host's users: a request to that
    // host without a port of its own (a peer's address of record) goes to
    // the registrar's port. No port: the default port is the registrar's.
    void setHomeRegistrar(std::string host, std::string port) {
        homeHost_ = std::move(host);
        homePort_ = std::move(port);
    }
    // The next hop for a request to host[:port], empty for the request's own.
    std::string proxyFor(const std::string &host, const std::string &port) const {
        if (homePort_.empty() || !port.empty() || host != homeHost_)
            return {};
        return "sip:" + homeHost_ + ":" + homePort_;
    }

    // How long after a refresh failed a registration the registrar had
    // accepted is first tried again.
    void setRegistrationRetryTime(unsigned seconds) { registrationRetryTime_ = seconds; }
    unsigned registrationRetryTime() const { return registrationRetryTime_; }

    // How long an incoming INVITE may ring before it is answered 480.
    void setRingTime(unsigned milliseconds) { ringTime_ = milliseconds; }
    unsigned ringTime() const { return ringTime_; }

    void addSupportedMethod(const std::string &method) { methods_.insert(method); }
    // "INVITE, ACK, ..." for the Allow header.
    std::string allowHeader() const;

    void addSupportedOptionTag(const std::string &tag) { optionTags_.insert(tag); }
    std::string supportedHeader() const;

    void addSupportedMimeType(const std::string &method, const std::string &mimeType);
    bool isMimeTypeSupported(const std::string &method, const std::string &mimeType) const;
    std::string acceptHeader(const std::string &method) const;

private:
    std::string defaultFrom_;
    DigestCredential credential_;
    unsigned registrationTime_ = 3600;
    unsigned registrationRetryTime_ = 30;
    std::string homeHost_;
    std::string homePort_;
    unsigned ringTime_ = 120 * 1000;
    std::set<std::string> methods_{"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS"};
    std::set<std::string> optionTags_;
    std::map<std::string, std::set<std::string>> mimeTypes_;
};
