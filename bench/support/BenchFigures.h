#pragma once
// Figures of a benchmark, in the one form every benchmark prints and
// scripts/bench.sh collects (see bench/README.md):
//   FIGURE <name> <median> <unit> <min> <max> <runs> goal <op><value>|-
// followed by the same figure for people: "median (min–max) over N runs".

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    size_t runs = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    s.runs = n;
    return s;
}

// name: one word (letters, digits, '_', '.', '-'); goal: "<=120", ">=6000" or "-" for none.
inline void printFigure(const std::string &name, const std::vector<double> &values, const std::string &unit,
                        const std::string &goal = "-")
{
    const Spread s = spreadOf(values);
    std::printf("FIGURE %s %.4g %s %.4g %.4g %zu goal %s\n", name.c_str(), s.median, unit.c_str(), s.min, s.max,
                s.runs, goal.c_str());
    std::printf("%s: %.4g (%.4g-%.4g) %s over %zu runs%s%s\n", name.c_str(), s.median, s.min, s.max, unit.c_str(),
                s.runs, goal == "-" ? "" : ", goal ", goal == "-" ? "" : goal.c_str());
    std::fflush(stdout);
}
