// Start-up cost: from process start to a constructed AppController, and back
// through shutdown. Prints one line of figures per cycle; the first cycle is
// the cold one a user sees.
#include "AppController.h"
#include "BenchFigures.h"
#include "ProcessFigures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<double> cold, warm, shutdowns;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Only the first cycle starts with the process.
        double fromExec = cycle == 0 ? msSinceProcessStart() : 0.0;
        auto start = std::chrono::steady_clock::now();
        auto *controller = new AppController();
        double constructed = msSince(start);
        auto stopStart = std::chrono::steady_clock::now();
        controller->shutdown();
        delete controller;
        double stopped = msSince(stopStart);
        std::printf("cycle %d: %s %.1f ms (construction %.2f ms), shutdown %.2f ms, peak RSS %ld KiB\n",
                    cycle, cycle == 0 ? "process start to controller" : "controller", fromExec + constructed, constructed, stopped, peakRssKib());
        (cycle == 0 ? cold : warm).push_back(fromExec + constructed);
        shutdowns.push_back(stopped);
    }
    printFigure("startup.cold", cold, "ms");
    if (!warm.empty())
        printFigure("startup.warm_construction", warm, "ms");
    printFigure("startup.shutdown", shutdowns, "ms");
    return 0;
}
