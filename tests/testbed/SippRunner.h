#pragma once
// Runs one sipp scenario in the background through scripts/services/sipp.sh
// (bounded by timeout, loopback only, -m 1, no automatic BYE).
//
//   testbed::SippRunner peer("uas_message_call.xml", {"-p", std::to_string(port)});
//   ... drive the code under test ...
//   EXPECT_EQ(peer.wait(), 0) << peer.logPath();

#include "ChildProcess.h"
#include "Testbed.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace testbed {

class SippRunner {
public:
    // scenario: a file name in the test bed's sipp folder or a path with '/'.
    // sippArgs go to sipp as they are (-p PORT, -s USER, -au/-ap, -key, -set ...).
    SippRunner(const std::string& scenario, const std::vector<std::string>& sippArgs,
               int seconds = 10, int peerPort = registrarPort())
        : log_(makeLogPath(scenario)),
          process_(commandLine(scenario, sippArgs, seconds, peerPort), log_)
    {
    }

    // Waits for sipp: 0 when the scenario passed, 124 when it ran out of time.
    int wait() { return process_.wait(); }

    // sipp's screen output and the script's error line.
    const std::string& logPath() const { return log_; }

private:
    static std::string scenarioPath(const std::string& scenario)
    {
        return scenario.find('/') == std::string::npos ? sippScenario(scenario) : scenario;
    }

    static std::string makeLogPath(const std::string& scenario)
    {
        static std::atomic<int> counter{0};
        const std::string dir = runDir() + "/sipp";
        std::filesystem::create_directories(dir);
        return dir + "/" + std::filesystem::path(scenario).stem().string() + "-" +
               std::to_string(getpid()) + "-" + std::to_string(++counter) + ".log";
    }

    static std::vector<std::string> commandLine(const std::string& scenario,
                                                const std::vector<std::string>& sippArgs,
                                                int seconds, int peerPort)
    {
        std::vector<std::string> argv{servicesScript("sipp.sh"), "run", scenarioPath(scenario),
                                      std::to_string(seconds), "--",
                                      std::string(registrarHost()) + ":" + std::to_string(peerPort)};
        argv.insert(argv.end(), sippArgs.begin(), sippArgs.end());
        return argv;
    }

    std::string log_;
    ChildProcess process_;
};

} // namespace testbed
