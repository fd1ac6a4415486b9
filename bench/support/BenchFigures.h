#pragma once
// Figures of a benchmark, in the one form every benchmark prints and
// scripts/bench.sh collects (see bench/README.md):
//   FIGURE <name> <median> <unit> <min> <max> <runs> goal [min]<op><value>|-
// followed by the same figure for people: "median (min–max) over N runs".
// A value at the top of what the benchmark tried is only a lower bound and
// reads ">=N".

#include <algorithm>
#include <cstdio>
#include <limits>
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

// Plain decimals: whole numbers from 100 up, one decimal from 10, else three digits.
inline std::string figureText(double v)
{
    char text[64];
    const double a = v < 0 ? -v : v;
    std::snprintf(text, sizeof text, a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : "%.3g", v);
    return text;
}

// name: one word (letters, digits, '_', '.', '-'); goal: "<=120", ">=6000", "min>=100" (judged on the
// smallest run, not the median) or "-" for none; top: the highest level the benchmark tried.
inline void printFigure(const std::string &name, const std::vector<double> &values, const std::string &unit,
                        const std::string &goal = "-", double top = std::numeric_limits<double>::infinity())
{
    const Spread s = spreadOf(values);
    const auto text = [top](double v) { return (v >= top ? ">=" : "") + figureText(v); };
    const std::string median = text(s.median), min = text(s.min), max = text(s.max);
    std::printf("FIGURE %s %s %s %s %s %zu goal %s\n", name.c_str(), median.c_str(), unit.c_str(), min.c_str(),
                max.c_str(), s.runs, goal.c_str());
    std::printf("%s: %s (%s-%s) %s over %zu runs%s%s\n", name.c_str(), median.c_str(), min.c_str(), max.c_str(),
                unit.c_str(), s.runs, goal == "-" ? "" : ", goal ", goal == "-" ? "" : goal.c_str());
    std::fflush(stdout);
}
