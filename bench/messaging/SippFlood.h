#pragma once
// A flood of MESSAGEs from a sipp UAC on loopback straight to a SIP port,
// each of its own Call-ID, from one sender; the outcome as sipp saw it.

#include "SippRunner.h"
#include "Testbed.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct SippFloodResult {
    int status = -1;             // sipp's: 0 when every MESSAGE got its 200
    long retransmissions = -1;   // MESSAGEs sipp had to send again
};

// Cumulative column `name` of the last line of a sipp statistics file (-1 when absent).
inline long sippStatistic(const std::string &path, const std::string &name) {
    std::ifstream in(path);
    std::string header, line, last;
    std::getline(in, header);
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    std::istringstream names(header), values(last);
    std::string column, value;
    while (std::getline(names, column, ';') && std::getline(values, value, ';'))
        if (column == name)
            return std::atol(value.c_str());
    return -1;
}

// Sends `messages` MESSAGEs at `rate` per second from user `sender` to 127.0.0.1:port and waits for sipp.
inline SippFloodResult sippFlood(int port, const std::string &sender, int rate, int messages) {
    const std::string stats = testbed::runDir() + "/sipp/message-flood-" + std::to_string(getpid()) + "-" +
                              sender + "-" + std::to_string(rate) + ".csv";
    std::remove(stats.c_str());
    // sipp's own 64 KiB socket buffer drops answers above some 7 000/s and
    // then retransmits as if we had been late; give it as much room as ours.
    testbed::SippRunner sipp(QUOR_BENCH_SCENARIO,
                             {"-m", std::to_string(messages), "-r", std::to_string(rate), "-l", std::to_string(rate),
                              "-s", sender, "-trace_stat", "-stf", stats, "-fd", "1", "-buff_size",
                              "4194304"},
                             messages / rate + 60, port);
    SippFloodResult result;
    result.status = sipp.wait();
    result.retransmissions = sippStatistic(stats, "Retransmissions(C)");
    return result;
}
