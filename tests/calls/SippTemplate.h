#pragma once
// Fills a sipp scenario template (tests/calls/sipp/*.xml.in): every @KEY@
// becomes its value; the result is written to the run dir for one run.

#include "CallPeers.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

inline std::string fillScenario(const std::string &templateName, const std::map<std::string, std::string> &fields) {
    std::ifstream in(callsScenario(templateName));
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    for (const auto &[key, value] : fields) {
        const std::string marker = "@" + key + "@";
        for (std::size_t at = scenario.find(marker); at != std::string::npos;
             at = scenario.find(marker, at + value.size()))
            scenario.replace(at, marker.size(), value);
    }
    static std::atomic<int> counter{0};
    const std::string dir = testbed::runDir() + "/sipp";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + std::filesystem::path(templateName).stem().stem().string() + "-" +
                             std::to_string(getpid()) + "-" + std::to_string(++counter) + ".xml";
    std::ofstream(path) << scenario;
    return path;
}

// SDP lines as a template's @SDP@ field: one per line, indented like the rest.
inline std::string sdpLines(std::initializer_list<const char *> lines) {
    std::string text;
    for (const char *line : lines)
        text += std::string("      ") + line + "\n";
    return text;
}
