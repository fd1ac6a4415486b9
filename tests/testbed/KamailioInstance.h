#pragma once
// A private registrar on 127.0.0.1:port for one test, e.g. with a short
// maximum expiry: KamailioInstance registrar(freeUdpPort(), {"--max-expires", "5"}).
// Most tests use the shared "kamailio" ctest fixture on registrarPort() instead.

#include "ChildProcess.h"
#include "Testbed.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace testbed {

class KamailioInstance {
public:
    // Starts it and waits until it answers (a few seconds at most).
    KamailioInstance(int port, const std::vector<std::string>& options = {})
        : port_(port), dir_(makeDir(port)), options_(options)
    {
        std::filesystem::create_directories(dir_);
        start();
    }

    KamailioInstance(const KamailioInstance&) = delete;
    KamailioInstance& operator=(const KamailioInstance&) = delete;

    ~KamailioInstance() { stop(); }

    // A registrar that goes away and comes back: every registration is
    // gone after a restart.
    void stop()
    {
        if (started_)
            ChildProcess({servicesScript("kamailio.sh"), "stop", dir_}, scriptLog()).wait();
        started_ = false;
    }
    bool start()
    {
        if (started_)
            return true;
        std::vector<std::string> argv{servicesScript("kamailio.sh"), "start", dir_, std::to_string(port_)};
        argv.insert(argv.end(), options_.begin(), options_.end());
        started_ = ChildProcess(argv, scriptLog()).wait() == 0;
        return started_;
    }

    bool started() const { return started_; }
    int port() const { return port_; }
    // Output of the start and stop script; kamailio's own log is kamailio.log beside it.
    std::string scriptLog() const { return dir_ + "/script.log"; }

private:
    static std::string makeDir(int port)
    {
        static std::atomic<int> counter{0};
        return runDir() + "/kamailio-" + std::to_string(port) + "-" + std::to_string(getpid()) +
               "-" + std::to_string(++counter);
    }

    int port_;
    std::string dir_;
    std::vector<std::string> options_;
    bool started_ = false;
};

} // namespace testbed
