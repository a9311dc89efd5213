// The parts of the label editor without a window, on 2,000 frames of
// 640 × 480: listing the frames and reading label.txt into runs, the first
// frame out of a fresh frame cache, and stepping through the cache the way
// Right does. The window itself: label_editor_window_bench.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchSupport.h"
#include "engine/FrameCache.h"
#include "engine/Listing.h"
#include "features/SampleDatabase.h"
#include "labels/LabelDocument.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 2000;
// As the editor sets it up.
constexpr std::size_t kCacheBytes = 32u * 1024u * 1024u;
constexpr int kWorkers = 2;

// One sequence for the whole run, removed at exit.
struct CSequence {
    CSequence() {
        // The process id keeps the directories of two runs at the same time apart.
        root = fs::temp_directory_path() / ("vantrel-label-bench-" + std::to_string(getpid()));
        CSampleDatabaseOptions options;
        options.signs = 1;
        options.framesPerSign = kFrames;
        options.width = 640;
        options.height = 480;
        std::string error;
        if (!WriteSampleDatabase(root.string(), options, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        dir = (root / "sign01").string();
        std::ofstream labels(dir + "/label.txt");
        // Labels alternate every 30 frames: 0 to 29 are coar, 30 to 59 SIGN0, 60 to 89 coar, 90 to
        // 119 SIGN1. The 2,000 frames give 67 runs, the last one of 20 frames.
        for (int i = 0; i < kFrames; ++i) {
            labels << ((i / 30) % 2 == 0 ? std::string("coar") : "SIGN" + std::to_string(i / 60))
                   << '\n';
        }
        for (const std::string& name : ListDirectory(dir, "*.jpg").names) {
            paths.push_back(JoinPath(dir, name));
        }
    }
    ~CSequence() {
        // The overload with an error code doesn't throw on a failed removal; an exception leaving
        // a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    std::string dir;
    std::vector<std::string> paths;
};

// Built on the first call. The benchmarks call it ahead of their loops, which keeps writing the
// frames out of the timings.
const CSequence& Sequence() {
    static const CSequence sequence;
    return sequence;
}

// Polls until the frame is there, with no time limit, so the caller must have asked for the index
// with Want first. The 50 µs sleep leaves the processor to the workers and can add about that much
// to a measured time.
void WaitFor(CFrameCache& cache, std::size_t index) {
    CCachedFrame frame;
    while (!cache.Get(index, frame)) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void BM_OpenLabels(benchmark::State& state) {
    const CSequence& sequence = Sequence();
    for (auto _ : state) {
        CDirListing listing = ListDirectory(sequence.dir, "*.jpg");
        LabelDocument document;
        std::string reason;
        OpenLabelDocument(sequence.dir, std::move(listing.names), document, reason);
        std::vector<LabelRun> runs = ComputeLabelRuns(document.labels);
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_OpenLabels)->Unit(benchmark::kMillisecond);

void BM_FirstFrame(benchmark::State& state) {
    const CSequence& sequence = Sequence();
    for (auto _ : state) {
        // The cache is built and destroyed within each iteration, so no frame is left from the one
        // before, and setting up and tearing down the cache is part of the time.
        CFrameCache cache(sequence.paths, kCacheBytes, kWorkers);
        cache.Want(0, 1);
        WaitFor(cache, 0);
    }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

// Each step wants the next frame and waits until it is decoded.
void BM_StepRight(benchmark::State& state) {
    const CSequence& sequence = Sequence();
    CFrameCache cache(sequence.paths, kCacheBytes, kWorkers);
    std::size_t at = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        // The first step goes to frame 1, and 1,000 iterations end at frame 1000. The remainder
        // would wrap a longer run back to frame 0.
        at = (at + 1) % sequence.paths.size();
        cache.Want(at, 1);
        WaitFor(cache, at);
        // Sampled once per step, after the wanted frame has arrived; a higher level between two
        // samples goes unnoticed.
        peak = std::max(peak, cache.BytesHeld());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["cacheMB"] = static_cast<double>(peak) / 1048576.0;
}
// Decoding happens on the workers while this thread sleeps, so CPU time would leave most of the
// wait out. The fixed count is part of the name main looks up.
BENCHMARK(BM_StepRight)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    CRatioReporter reporter;
    if (!RunBenchmarks(argc, argv, reporter)) {
        return 1;
    }
    const double open = reporter.Seconds("BM_OpenLabels") + reporter.Seconds("BM_FirstFrame");
    const double step = reporter.Seconds("BM_StepRight/iterations:1000/real_time");
    std::printf(
        "open without the window (labels, runs, first frame): %.1f ms (target < 300 ms: "
        "%s)\n",
        open * 1e3, open < 0.3 ? "met" : "NOT met");
    // One iteration is one step, so the inverse of its time is the frame rate: 0.01 s gives 100
    // frames/s, and the target of 60 allows about 16.7 ms.
    std::printf("stepping through the cache: %.0f frames/s (target >= 60: %s)\n", 1.0 / step,
                1.0 / step >= 60 ? "met" : "NOT met");
    return 0;
}
