// Shared by the benchmark binaries: a console reporter that remembers every
// measurement, so that a run can end with the ratios it was asked for.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class CRatioReporter : public benchmark::ConsoleReporter {
  public:
    // Plain text: the output is also kept in a file.
    CRatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    // Real time per iteration in seconds; a quiet NaN when `name` did not run.
    double Seconds(const std::string& name) const;

  private:
    std::map<std::string, double> seconds;
};

// Prints "label: slow / fast = R× (target ≥ T×: met)" and returns whether the
// target was met; a ratio that cannot be formed counts as not met. A target of
// 0 prints the ratio alone.
bool PrintSpeedup(const CRatioReporter& reporter, const std::string& label,
                  const std::string& slowName, const std::string& fastName, double target);

// Prints "label: a / b = R× (target ≤ T×: met)", for a time that must stay
// within a multiple of another; a target of 0 prints the ratio alone.
bool PrintAtMost(const CRatioReporter& reporter, const std::string& label, const std::string& name,
                 const std::string& boundName, double target);

// Runs the registered benchmarks through `reporter` (after the usual command
// line handling); false when the command line was not understood.
bool RunBenchmarks(int argc, char** argv, CRatioReporter& reporter);
