/*
 * Runs the registered benchmarks through a console reporter that also stores their times in
 * seconds by name, and divides stored times to print ratios against targets. RunBenchmarks has to
 * come first, because the run is what fills the map through ReportRuns. A name that was not stored
 * gives a NaN, which passes through the division and makes the target count as not met.
 */
#include "bench/BenchSupport.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Times arrive in the unit a benchmark was registered with, so they are scaled before being
// stored: 250 in microseconds becomes 250 * 1e-6 = 0.00025 s. Ratios between benchmarks of
// different units are then correct.
double UnitSeconds(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        case benchmark::kSecond:
            return 1.0;
    }
    return 1.0;
}

}  // namespace

void CRatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // A failed run stores nothing, so Seconds answers NaN for it unless another run of that
        // name succeeded.
        if (run.error_occurred) {
            continue;
        }
        const double value = run.GetAdjustedRealTime() * UnitSeconds(run.time_unit);
        // For an aggregate, benchmark_name() would carry a suffix such as "_median"; run_name does
        // not, so the median replaces the single repetitions under the plain name that callers
        // look up.
        if (run.run_type == Run::RT_Iteration) {
            seconds[run.benchmark_name()] = value;
        } else if (run.aggregate_name == "median") {
            // With repetitions the median stands for the benchmark.
            seconds[run.run_name.str()] = value;
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

double CRatioReporter::Seconds(const std::string& name) const {
    const auto found = seconds.find(name);
    return found == seconds.end() ? std::numeric_limits<double>::quiet_NaN() : found->second;
}

bool PrintSpeedup(const CRatioReporter& reporter, const std::string& label,
                  const std::string& slowName, const std::string& fastName, double target) {
    const double ratio = reporter.Seconds(slowName) / reporter.Seconds(fastName);
    // isfinite turns away the NaN of a missing name and the infinity of a zero divisor. With 0.9 s
    // over 0.3 s the ratio is 3, which meets a target of 2.
    const bool met = std::isfinite(ratio) && ratio >= target;
    if (target <= 0.0) {
        std::printf("%-44s %10.1fx\n", label.c_str(), ratio);
        return met;
    }
    std::printf("%-44s %10.1fx   (target >= %gx: %s)\n", label.c_str(), ratio, target,
                met ? "met" : "NOT MET");
    return met;
}

bool PrintAtMost(const CRatioReporter& reporter, const std::string& label, const std::string& name,
                 const std::string& boundName, double target) {
    // The measured time is the numerator here, so a smaller ratio is better: 0.3 s against a bound
    // of 0.2 s gives 1.5, within a target of 2.
    const double ratio = reporter.Seconds(name) / reporter.Seconds(boundName);
    const bool met = std::isfinite(ratio) && ratio <= target;
    if (target <= 0.0) {
        std::printf("%-44s %10.2fx\n", label.c_str(), ratio);
        return met;
    }
    std::printf("%-44s %10.2fx   (target <= %gx: %s)\n", label.c_str(), ratio, target,
                met ? "met" : "NOT MET");
    return met;
}

bool RunBenchmarks(int argc, char** argv, CRatioReporter& reporter) {
    // The library writes its header to standard error; keep the two in order
    // when both go to one pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken the flags it knows out of argv, so what is left besides the
    // program name is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    return true;
}
