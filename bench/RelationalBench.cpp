// The relational distribution of one crop: the production counting against
// the plain pair loop, at the boundary sizes that frames produce.
#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "features/Relational.h"
#include "features/RelationalCounts.h"
#include "tests/support/ReferenceRelational.h"

namespace {

// Crop leaves the outermost rows and columns at zero, so 198 × 198 cells can hold points. The
// 39,204 printed by main is written out there and must follow a change of this side.
constexpr int kSide = 200;
// The dense end is the full 198 × 198 interior (39,204 points).
const std::vector<int> kSizes = {500, 1000, 1500, 5000, 20000, 39000};

// `count` distinct interior cells; 39,000 or more gives the whole interior.
cv::Mat Crop(int count) {
    cv::Mat image = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    if (count >= 39000) {
        image(cv::Rect(1, 1, kSide - 2, kSide - 2)).setTo(255);
        return image;
    }
    std::vector<int> cells((kSide - 2) * (kSide - 2));
    std::iota(cells.begin(), cells.end(), 0);
    // Seeded by the count, so separate calls for one size build the same crop. The fast and the
    // reference run depend on this: each makes its own, and their results are compared cell by
    // cell.
    std::mt19937 random(static_cast<unsigned>(count));
    std::shuffle(cells.begin(), cells.end(), random);
    for (int i = 0; i < count; ++i) {
        // Turns an interior index into a row and column, shifted by 1 past the border: index 200
        // becomes row 1 + 1 = 2, column 1 + 2 = 3.
        image.at<unsigned char>(1 + cells[i] / (kSide - 2), 1 + cells[i] % (kSide - 2)) = 255;
    }
    return image;
}

// The one key for a benchmark: registration, Outputs() and the reporter's lookups must all build
// it here to find each other, as in "Relational/fast/500".
std::string Name(const char* kind, int count) {
    return std::string(kind) + "/" + std::to_string(count);
}

// The distribution as the plain loop makes it: counts, then count × 255 / total.
void ReferenceDistribution(const cv::Mat& boundary, cv::Mat& feature) {
    const CRelationCounts counts = ReferenceRelationalCounts(boundary);
    feature.create(kRelationSide, kRelationSide, CV_32FC1);
    // A double adds these 32-bit counts without rounding.
    double total = 0.0;
    for (const std::uint32_t c : counts) {
        total += c;
    }
    float* cells = feature.ptr<float>();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Multiplies before dividing, in double, and narrows to float last. The results are
        // compared for exact equality, so another order could change the last bit and count as a
        // difference.
        cells[i] = static_cast<float>(counts[i] * 255.0 / total);
    }
}

// The last feature image of each run, compared once all have run.
std::map<std::string, cv::Mat>& Outputs() {
    static std::map<std::string, cv::Mat> outputs;
    return outputs;
}

// Only the loop over `state` is timed; building the crop and storing the result stay outside it.
// DoNotOptimize keeps the compiler from dropping work whose result is otherwise unread. The clone
// gives the stored image pixels of its own.
void BmFast(benchmark::State& state, int count) {
    const cv::Mat boundary = Crop(count);
    cv::Mat feature;
    for (auto _ : state) {
        ComputeRelationalDistribution(boundary, feature);
        benchmark::DoNotOptimize(feature.data);
    }
    Outputs()[Name("Relational/fast", count)] = feature.clone();
    // Counted from the image, since a requested 39,000 really has 39,204 points.
    state.counters["points"] = cv::countNonZero(boundary);
}

// Mirrors BmFast step by step, so that the two times differ only by the method under test.
void BmReference(benchmark::State& state, int count) {
    const cv::Mat boundary = Crop(count);
    cv::Mat feature;
    for (auto _ : state) {
        ReferenceDistribution(boundary, feature);
        benchmark::DoNotOptimize(feature.data);
    }
    Outputs()[Name("Relational/reference", count)] = feature.clone();
    state.counters["points"] = cv::countNonZero(boundary);
}

// The exact methods on their own, around the point where kAuto switches.
void BmMethod(benchmark::State& state, ERelationMethod method, int count) {
    const cv::Mat boundary = Crop(count);
    CRelationCounts counts;
    for (auto _ : state) {
        // `counts` is reused from one iteration to the next, and nothing is stored for comparison:
        // these runs serve only the timing table.
        CountRelationalPairs(boundary, counts, method);
        benchmark::DoNotOptimize(counts.data());
    }
}

// Either side of the point where the automatic choice switches method.
std::vector<int> MethodSizes() {
    // Gives 1/2, 3/4, 1, 5/4 and 3/2 of the threshold in integer arithmetic; a threshold of 1000
    // would give 500, 750, 1000, 1250 and 1500. main calls this once to register and once to
    // print, and both calls must return the same sizes.
    const int threshold = static_cast<int>(kRelationTransformThreshold);
    return {threshold / 2, threshold - threshold / 4, threshold, threshold + threshold / 4,
            threshold + threshold / 2};
}

}  // namespace

int main(int argc, char** argv) {
    for (const int count : kSizes) {
        benchmark::RegisterBenchmark(Name("Relational/fast", count).c_str(), BmFast, count)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(Name("Relational/reference", count).c_str(), BmReference,
                                     count)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const int count : MethodSizes()) {
        benchmark::RegisterBenchmark(Name("Method/columnsums", count).c_str(), BmMethod,
                                     ERelationMethod::kColumnSums, count)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(Name("Method/rowpairs", count).c_str(), BmMethod,
                                     ERelationMethod::kRowPairs, count)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(Name("Method/transform", count).c_str(), BmMethod,
                                     ERelationMethod::kTransform, count)
            ->Unit(benchmark::kMicrosecond);
    }
    CRatioReporter reporter;
    if (!RunBenchmarks(argc, argv, reporter)) {
        return 2;
    }
    std::printf("\nRelational distribution, reference loop / fast:\n");
    for (const int count : kSizes) {
        // Uses find, because operator[] would insert an empty image for a benchmark that did not
        // run and make it look present.
        const auto fast = Outputs().find(Name("Relational/fast", count));
        const auto reference = Outputs().find(Name("Relational/reference", count));
        const bool ran = fast != Outputs().end() && reference != Outputs().end();
        // `ran` comes first so that a missing entry is never dereferenced. The comparison walks
        // the fast image's length, so the reference must have at least as many cells.
        const bool same = ran && std::equal(fast->second.begin<float>(), fast->second.end<float>(),
                                            reference->second.begin<float>());
        // Only the full interior and n = 1000 have a speed-up target; the other sizes pass 0.
        const double target = count == 39000 ? 500.0 : count == 1000 ? 1.5 : 0.0;
        const std::string label = "  n = " + std::to_string(count == 39000 ? 39204 : count) +
                                  (!ran   ? ", not run"
                                   : same ? ", identical"
                                          : ", NOT IDENTICAL");
        PrintSpeedup(reporter, label, Name("Relational/reference", count),
                     Name("Relational/fast", count), target);
    }
    std::printf(
        "\nThe methods against the transform (auto switches to it at %zu points):\n"
        "             column sums   row pairs\n",
        kRelationTransformThreshold);
    for (const int count : MethodSizes()) {
        // The transform's time is the divisor, so 2.00 in a column means that method took twice as
        // long and a value below 1 means it was faster.
        const double transform = reporter.Seconds(Name("Method/transform", count));
        std::printf("  n = %-6d %8.2f %11.2f\n", count,
                    reporter.Seconds(Name("Method/columnsums", count)) / transform,
                    reporter.Seconds(Name("Method/rowpairs", count)) / transform);
    }
    return 0;
}
