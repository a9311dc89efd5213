// Import of a 640 × 480 H.264 recording against decoding it alone through the
// same videoio reader; the import must take at most twice as long on every
// core. Also prints how well the written frames match the true masks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "BenchSupport.h"
#include "media/SampleVideo.h"
#include "media/VideoImport.h"
#include "media/VideoReader.h"

namespace fs = std::filesystem;

namespace {

// A new count takes effect only once the stored take.mp4 is gone, because Recording() writes the
// video only when that file is absent.
constexpr int kFrames = 300;

fs::path DataDir() {
    const char* env = std::getenv("VANTREL_BENCH_DATA");
    return env != nullptr ? fs::path(env) : fs::path("build-bench/bench-data");
}

// The recording and its masks, written on first use.
const std::string& Recording() {
    // The lambda runs on the first call alone; later calls return the stored path, so the
    // benchmarks can call this inside their timed loops at almost no cost.
    static const std::string path = [] {
        const fs::path dir = DataDir() / "sample-video-640x480";
        const fs::path video = dir / "take.mp4";
        if (!fs::exists(video)) {
            fs::create_directories(dir);
            CSampleVideoOptions options;
            options.frames = kFrames;
            options.width = 640;
            options.height = 480;
            std::string error;
            if (!WriteSampleVideo(video.string(), options, (dir / "masks").string(), error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                std::exit(1);
            }
        }
        return video.string();
    }();
    return path;
}

void BM_DecodeOnly(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh reader per iteration puts opening the recording inside the measured time, along
        // with decoding.
        CVideoReader reader;
        std::string reason;
        if (!reader.Open(Recording(), reason)) {
            state.SkipWithError(reason.c_str());
            return;
        }
        cv::Mat frame;
        double timeMs = 0;
        int frames = 0;
        while (reader.Read(frame, timeMs)) {
            ++frames;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void Import(benchmark::State& state, int threads, bool keep) {
    // The two variants write to separate directories, so the one-thread run can delete its output
    // without touching the frames PrintAccuracy reads later.
    const fs::path out = DataDir() / (keep ? "import-out" : "import-out-1");
    for (auto _ : state) {
        // Output from an earlier iteration or an earlier run is deleted with the clock stopped, so
        // each import starts without old frames and the deletion isn't charged to it.
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        CImportRequest request;
        request.videoPath = Recording();
        request.outputDir = out.string();
        request.threads = threads;
        const CImportResult result = ImportVideo(request);
        if (!result.complete) {
            state.SkipWithError(result.error.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    if (!keep) {
        fs::remove_all(out);
    }
}

void BM_ImportAllCores(benchmark::State& state) {
    Import(state, 0, true);
}

void BM_ImportOneThread(benchmark::State& state) {
    Import(state, 1, false);
}

// IoU and halo of the last import on every core, against the true masks.
void PrintAccuracy() {
    const fs::path out = DataDir() / "import-out";
    const fs::path masks = DataDir() / "sample-video-640x480" / "masks" / "foreground";
    double intersection = 0, unionArea = 0, truth = 0, halo = 0;
    for (int i = 0; i < kFrames; ++i) {
        const std::string name = ImportFrameName(i, 4);
        const cv::Mat written = cv::imread((out / name).string(), cv::IMREAD_COLOR);
        std::string maskName = name;
        // Swaps the last four characters for .png, which relies on the frame name ending in a dot
        // and a three-letter extension.
        maskName.replace(maskName.size() - 4, 4, ".png");
        const cv::Mat mask = cv::imread((masks / maskName).string(), cv::IMREAD_GRAYSCALE);
        // A run whose filter left out the import on every core ends here too, since nothing was
        // written to import-out.
        if (written.empty() || mask.empty()) {
            std::printf("accuracy: frames or masks missing\n");
            return;
        }
        cv::Mat pale, white;
        // A pixel is pale when all three channels are 240 or more, and found is the reverse. So
        // (250, 239, 250) counts as foreground, while (245, 245, 245) counts as background.
        cv::inRange(written, cv::Scalar::all(240), cv::Scalar::all(255), pale);
        // Halo uses the stricter test of exactly 255 in every channel: outside the mask, (245,
        // 245, 245) isn't found but still adds to the halo.
        cv::inRange(written, cv::Scalar::all(255), cv::Scalar::all(255), white);
        const cv::Mat found = ~pale;
        intersection += cv::countNonZero(found & mask);
        unionArea += cv::countNonZero(found | mask);
        truth += cv::countNonZero(mask);
        // The mask has to hold just 0 and 255. With a value such as 128, both mask and ~mask would
        // be nonzero, and the pixel would count as foreground and as halo.
        halo += cv::countNonZero(~white & ~mask);
    }
    // Pixels are summed over the whole recording before dividing, so a frame with a large
    // foreground weighs more than one with a small foreground.
    std::printf("blue, 640x480, %d frames: IoU %.4f, halo %.2f %% of the true foreground\n",
                kFrames, intersection / unionArea, 100 * halo / truth);
    fs::remove_all(out);
}

}  // namespace

// Real time is used because work on other threads would be missing from the main thread's CPU
// time. The fixed iteration count becomes part of the reported name, which main looks up.
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportAllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // Writes the recording before the first benchmark starts, so that making it can't fall into a
    // measurement.
    Recording();
    CRatioReporter reporter;
    if (!RunBenchmarks(argc, argv, reporter)) {
        return 1;
    }
    // These names must follow the registrations above: changing Iterations(3) there changes the
    // /iterations:3 part here.
    PrintAtMost(reporter, "import on every core / decoding alone",
                "BM_ImportAllCores/iterations:3/real_time", "BM_DecodeOnly/iterations:3/real_time",
                2.0);
    PrintAtMost(reporter, "import on one thread / decoding alone",
                "BM_ImportOneThread/iterations:1/real_time", "BM_DecodeOnly/iterations:3/real_time",
                0);
    PrintAccuracy();
    return 0;
}
