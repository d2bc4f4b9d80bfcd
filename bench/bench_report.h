// The benchmark report: the library's console table, then the ratios and goals.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints each pair's ratio and each goal with PASS or FAIL; 0 when every goal was met and
    // everything was measured, 1 otherwise.
    int print_goals();
};
