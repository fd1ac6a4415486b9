#pragma once
// Third-party soft-phones as test peers, each started by its script under
// scripts/services/ in a run dir of its own, registered at the test
// registrar, driven by console commands and watched through its output.

#include "ChildProcess.h"
#include "Testbed.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace interop {

inline std::string registrar() {
    return std::string(testbed::registrarHost()) + ":" + std::to_string(testbed::registrarPort());
}

// A folder under the build tree's run dir, fresh for each use.
inline std::string freshRunDir(const std::string &name) {
    static std::atomic<int> counter{0};
    const std::string dir = testbed::runDir() + "/interop/" + name + "-" + std::to_string(getpid()) + "-" +
                            std::to_string(++counter);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

class PeerProcess {
public:
    // Runs "<script> start <dir> <sipPort> <registrarPort> options..." and
    // waits for it: the peer is registered when started() is true.
    PeerProcess(std::string script, std::string dir, std::string outputFile, int sipPort,
                const std::vector<std::string> &options)
        : script_(testbed::servicesScript(script)), dir_(std::move(dir)), output_(dir_ + "/" + outputFile),
          sipPort_(sipPort) {
        std::vector<std::string> argv{script_, "start", dir_, std::to_string(sipPort),
                                      std::to_string(testbed::registrarPort())};
        argv.insert(argv.end(), options.begin(), options.end());
        started_ = testbed::ChildProcess(argv, scriptLog()).wait() == 0;
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess() { testbed::ChildProcess({script_, "stop", dir_}, scriptLog()).wait(); }

    bool started() const { return started_; }
    int sipPort() const { return sipPort_; }
    const std::string &dir() const { return dir_; }
    std::string scriptLog() const { return dir_ + "/script.log"; }

    // One console command line.
    void send(const std::string &command) const { runScript({"send", dir_, command}); }

    // The first and last port of the peer's RTP range; {0, 0} when unknown.
    std::pair<int, int> rtpPorts() const {
        std::ifstream in(dir_ + "/rtp-ports");
        std::pair<int, int> ports{0, 0};
        in >> ports.first >> ports.second;
        return ports;
    }

    // Waits until the peer's output holds `text` after what an earlier wait
    // consumed; true when it came in time.
    bool waitFor(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitIn(output_, consumed_, text, timeout);
    }

    // The same in the peer's debug log, for what its console does not show.
    bool waitForInLog(const std::string &logFile, const std::string &text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitIn(dir_ + "/" + logFile, logConsumed_, text, timeout);
    }

    std::string output() const { return contents(output_); }

protected:
    int runScript(const std::vector<std::string> &arguments) const {
        std::vector<std::string> argv{script_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testbed::ChildProcess(argv, scriptLog()).wait();
    }

private:
    static std::string contents(const std::string &path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool waitIn(const std::string &path, size_t &consumed, const std::string &text,
                       std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            const std::string all = contents(path);
            const size_t at = all.find(text, consumed);
            if (at != std::string::npos) {
                consumed = at + text.size();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    std::string script_;
    std::string dir_;
    std::string output_;
    int sipPort_;
    size_t consumed_ = 0;
    size_t logConsumed_ = 0;
    bool started_ = false;
};

// linphonec as user linph: speaks Speex, answers through "answer", calls
// through "call", plays --play and records into --record during calls.
class LinphonePeer : public PeerProcess {
public:
    explicit LinphonePeer(const std::vector<std::string> &options = {})
        : PeerProcess("linphone.sh", freshRunDir("linphone"), "linphonec.out", testbed::freeUdpPort(), options) {}
    static std::string user() { return "linph"; }
    // Presence and other events linphonec does not print.
    bool waitForInLog(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return PeerProcess::waitForInLog("linphonec.log", text, timeout);
    }
};

// twinkle-console as user twink: speaks Speex wide band, answers through
// "answer", calls through "call", hears --play through its microphone;
// record() captures what it plays from then on.
class TwinklePeer : public PeerProcess {
public:
    explicit TwinklePeer(const std::vector<std::string> &options = {})
        : PeerProcess("twinkle.sh", freshRunDir("twinkle"), "twinkle.out", testbed::freeUdpPort(), options) {}
    static std::string user() { return "twink"; }
    std::string uri() const { return "sip:" + user() + "@127.0.0.1"; }

    void record(const std::string &file) const { runScript({"record", dir(), file}); }
    // Closes the recording.
    void stopRecording() const { runScript({"record-stop", dir()}); }

    // Its log holds every SIP message it sends and receives.
    std::string logPath() const { return dir() + "/home/.twinkle/twinkle.log"; }
    bool waitForInLog(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return PeerProcess::waitForInLog("home/.twinkle/twinkle.log", text, timeout);
    }
};

// baresip as user bares: G.711 only; --contact adds a watched contact.
class BaresipPeer : public PeerProcess {
public:
    explicit BaresipPeer(const std::vector<std::string> &options = {})
        : PeerProcess("baresip.sh", freshRunDir("baresip"), "baresip.out", freeTriple(), options) {}
    static std::string user() { return "bares"; }

private:
    // baresip takes the SIP port, +1 for TLS, and its console goes on +2.
    static int freeTriple() {
        for (int tries = 0; tries < 20; ++tries) {
            const int port = testbed::freeUdpPort();
            if (port < 65000 && !busy(port + 1) && !busy(port + 2))
                return port;
        }
        return testbed::freeUdpPort();
    }
    static bool busy(int port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool taken = fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0;
        if (fd >= 0)
            close(fd);
        return taken;
    }
};

} // namespace interop
