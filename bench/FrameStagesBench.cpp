// Cost of each step of a frame's work on one thread, on real frames of the
// sample database: what a collection spends besides decoding.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "engine/Listing.h"
#include "features/FrameFeatures.h"
#include "features/MotionEnergy.h"
#include "features/Relational.h"
#include "features/RelationalCounts.h"
#include "features/Silhouette.h"
#include "frames/FrameDecoder.h"

namespace {

// Images prepared before timing, so that a step can be measured alone on the input it would get.
// The vectors run in parallel: index i is the same frame in each of them, so an entry must be
// added to all or to none.
struct CFrames {
    std::vector<std::vector<unsigned char>> files;
    std::vector<cv::Mat> decoded;   // as read
    std::vector<cv::Mat> scanned;   // background blackened
    std::vector<cv::Mat> boundary;  // boundary of the crop
    // Made from the blackened frame, not from the frame as read.
    std::vector<cv::Mat> grey;
};

// VANTREL_BENCH_DB or the database `make bench` writes; the first 100 frames.
const CFrames& Frames() {
    // A static local is built once, on the first call, and shared by the benchmarks that follow.
    // RunOverFrames asks for it ahead of its timed loop, so loading is not measured.
    static const CFrames frames = [] {
        CFrames result;
        const char* env = std::getenv("VANTREL_BENCH_DB");
        const std::string database =
            env != nullptr ? env : "build-bench/bench-data/sample-db-640x480-40x50";
        for (const std::string& sign : ListDirectory(database, "*.*").names) {
            if (sign == "." || sign == "..") {
                continue;
            }
            const std::string signPath = JoinPath(database, sign);
            for (const std::string& name : ListDirectory(signPath, "*.jpg").names) {
                // Returns out of both loops at once, so the hundred frames come from the first
                // signs of the listing and not from a spread over the database.
                if (result.decoded.size() >= 100) {
                    return result;
                }
                const std::string path = JoinPath(signPath, name);
                cv::Mat frame = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
                // Passed over before anything is stored, which keeps the vectors of equal length.
                if (frame.empty()) {
                    continue;
                }
                // The file is read a second time, undecoded, so the decoding benchmarks work from
                // memory and do not measure the disk.
                std::ifstream file(path, std::ios::binary);
                result.files.emplace_back(std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>());
                // The copy has to be taken before the scan, which blackens the background in
                // place. Assigning the Mat without clone would share its pixels, and the original
                // would be lost.
                result.decoded.push_back(frame.clone());
                const CSilhouette silhouette = ScanSilhouette(frame);
                cv::Mat crop = CutGreyCrop(frame, silhouette.centroid, kCropSide);
                // Input and output are the same Mat, so the crop itself is replaced by its
                // boundary.
                ExtractBoundary(crop, crop);
                // Stored after the scan, so this holds the blackened pixels. Sharing them without
                // a clone is fine because `frame` is a new Mat for the next file.
                result.scanned.push_back(frame);
                result.boundary.push_back(crop);
                cv::Mat grey;
                ConvertToMotionGrey(frame, grey);
                result.grey.push_back(grey);
            }
        }
        return result;
    }();
    return frames;
}

// The common loop of these benchmarks: calls `step` with the prepared frames and an index, one
// frame for each iteration, so the reported time is the cost of a single frame averaged over the
// set.
template <typename Step>
void RunOverFrames(benchmark::State& state, Step step) {
    const CFrames& frames = Frames();
    // Besides reporting the missing database, this guards the remainder below, which would divide
    // by zero with no frames.
    if (frames.decoded.empty()) {
        state.SkipWithError("no sample frames");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        step(frames, i);
        // Goes round the set: with 100 frames index 99 is followed by 0, whatever number of
        // iterations the library chooses.
        i = (i + 1) % frames.decoded.size();
    }
}

// Decodes from bytes already in memory. The Mat is declared outside the step so that its buffer
// can serve again for frames of equal size.
void BM_Decode(benchmark::State& state) {
    cv::Mat frame;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        cv::imdecode(f.files[i], cv::IMREAD_COLOR, &frame);
    });
}

// The frames' own decoder: libjpeg-turbo straight to B, G, R.
void BM_DecodeFrames(benchmark::State& state) {
    cv::Mat frame;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        const std::vector<unsigned char>& bytes = f.files[i];
        // DoNotOptimize keeps the compiler from dropping work whose result is not used otherwise.
        benchmark::DoNotOptimize(DecodeFrameBytes(bytes, frame));
    });
}

// The step writes to its frame, so it starts from a fresh copy; without one, later rounds would
// measure frames whose background is already black. BM_Copy gives the share of the copy in this
// time.
void BM_WholeFrameStep(benchmark::State& state) {
    cv::Mat frame;
    cv::Mat grey;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        f.decoded[i].copyTo(frame);
        benchmark::DoNotOptimize(ComputeFrameFeatures(frame, kCropSide));
        ConvertToMotionGrey(frame, grey);
    });
}

// The same with the grey image made during the silhouette scan.
void BM_WholeFrameStepFused(benchmark::State& state) {
    cv::Mat frame;
    cv::Mat grey;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        f.decoded[i].copyTo(frame);
        // Passing `grey` selects the overload that fills it along the way, so the separate
        // conversion of BM_WholeFrameStep falls away; the two times show what that saves.
        benchmark::DoNotOptimize(ComputeFrameFeatures(frame, kCropSide, grey));
    });
}

void BM_ScanSilhouetteWithGrey(benchmark::State& state) {
    cv::Mat frame;
    cv::Mat grey;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        f.decoded[i].copyTo(frame);
        // Set against BM_ScanSilhouette, this shows what the grey image adds to the scan, as both
        // include the same copy.
        benchmark::DoNotOptimize(ScanSilhouette(frame, grey));
    });
}

// Measures the copy alone, to be subtracted from the benchmarks that have to restore their frame
// before the step.
void BM_Copy(benchmark::State& state) {
    cv::Mat frame;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) { f.decoded[i].copyTo(frame); });
}

void BM_ScanSilhouette(benchmark::State& state) {
    cv::Mat frame;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        f.decoded[i].copyTo(frame);
        benchmark::DoNotOptimize(ScanSilhouette(frame));
    });
}

void BM_CutGreyCrop(benchmark::State& state) {
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        // A fixed centre, the middle of a 640 x 480 frame, stands in for the centroid, so no
        // silhouette scan is needed in the timed step.
        benchmark::DoNotOptimize(CutGreyCrop(f.scanned[i], {320, 240}, kCropSide));
    });
}

// The time includes cutting the crop; BM_CutGreyCrop measures that part with the same centre, so
// the difference is the boundary step.
void BM_ExtractBoundary(benchmark::State& state) {
    cv::Mat out;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        cv::Mat crop = CutGreyCrop(f.scanned[i], {320, 240}, kCropSide);
        ExtractBoundary(crop, out);
    });
}

// Works on the stored boundary images, so neither the crop nor the boundary extraction is counted.
void BM_Relational(benchmark::State& state) {
    cv::Mat feature;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        ComputeRelationalDistribution(f.boundary[i], feature);
    });
}

void BM_HuMoments(benchmark::State& state) {
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        benchmark::DoNotOptimize(ComputeHuMoments(f.boundary[i]));
    });
}

void BM_BoundaryPoints(benchmark::State& state) {
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        benchmark::DoNotOptimize(CollectBoundaryPoints(f.boundary[i]));
    });
}

// The points are gathered before the timed loop, so only the ellipse is measured;
// BM_BoundaryPoints has the cost of gathering them. Without frames the list is empty, and
// RunOverFrames returns before it is indexed.
void BM_Ellipse(benchmark::State& state) {
    std::vector<std::vector<cv::Point2f>> points;
    for (const cv::Mat& boundary : Frames().boundary) {
        points.push_back(CollectBoundaryPoints(boundary));
    }
    RunOverFrames(state, [&](const CFrames&, std::size_t i) {
        benchmark::DoNotOptimize(ComputeEllipseValues(points[i]));
    });
}

void BM_Grey(benchmark::State& state) {
    cv::Mat grey;
    RunOverFrames(
        state, [&](const CFrames& f, std::size_t i) { ConvertToMotionGrey(f.scanned[i], grey); });
}

void BM_Motion(benchmark::State& state) {
    cv::Mat motion;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        // Motion needs a pair of frames, so the first is paired with the last: with 100 frames
        // index 0 uses 99 and index 1 uses 0. The test also keeps the unsigned i - 1 from wrapping
        // round at 0.
        const std::size_t previous = i == 0 ? f.grey.size() - 1 : i - 1;
        benchmark::DoNotOptimize(ComputeMotionEnergy(f.grey[i], f.grey[previous], motion));
    });
}

// The forms the collection's workers use: the step without writing to the
// frame, the boundary gathered once for the pair counts, the Hu moments and
// the ellipse points, and the motion filtered round the two silhouettes.
void BM_ReadOnlyFrameStep(benchmark::State& state) {
    cv::Mat grey;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        // Takes the stored frame directly, as nothing is written to it, so unlike
        // BM_WholeFrameStepFused this time contains no copy.
        benchmark::DoNotOptimize(MeasureFrameFeatures(f.decoded[i], kCropSide, grey));
    });
}

void BM_GatherBoundary(benchmark::State& state) {
    // Kept across iterations, so that storage it already holds can be used again.
    CBoundaryPoints gathered;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        GatherBoundaryPoints(f.boundary[i], gathered);
        benchmark::DoNotOptimize(gathered.Count());
    });
}

void BM_HuMomentsFromPoints(benchmark::State& state) {
    // Filled before timing, so this measures the moments from points already gathered. Set against
    // BM_HuMoments, which starts from the image, it leaves out the cost that BM_GatherBoundary
    // shows.
    std::vector<CBoundaryPoints> gathered(Frames().boundary.size());
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        GatherBoundaryPoints(Frames().boundary[i], gathered[i]);
    }
    RunOverFrames(state, [&](const CFrames&, std::size_t i) {
        benchmark::DoNotOptimize(ComputeHuMoments(gathered[i]));
    });
}

void BM_MotionRoundSilhouettes(benchmark::State& state) {
    const CFrames& frames = Frames();
    std::vector<CBoxedImage> boxed(frames.grey.size());
    for (std::size_t i = 0; i < boxed.size(); ++i) {
        // The scan is run only for its box, but it also writes to its frame, so it gets a clone
        // and the shared set stays as read.
        cv::Mat frame = frames.decoded[i].clone();
        boxed[i].CopyFrom(frames.grey[i], ScanSilhouette(frame).box);
    }
    CBoxedImage motion;
    RunOverFrames(state, [&](const CFrames& f, std::size_t i) {
        // The same pairing as in BM_Motion, so the two times compare the filter over whole frames
        // with the one kept round the silhouettes.
        const std::size_t previous = i == 0 ? f.grey.size() - 1 : i - 1;
        benchmark::DoNotOptimize(
            ComputeMotionEnergyPart(boxed[i], boxed[previous], f.grey[i].size(), motion));
    });
}

}  // namespace

// Benchmarks run and print in the order registered here. They share one unit, so the steps can be
// compared and subtracted by eye.
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFrameStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFrameStepFused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanSilhouette)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanSilhouetteWithGrey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CutGreyCrop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractBoundary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Relational)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuMoments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundaryPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ellipse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Grey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Motion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOnlyFrameStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherBoundary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuMomentsFromPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MotionRoundSilhouettes)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // One thread: the cost of the work, not of its spreading.
    cv::setNumThreads(1);
    // Takes the library's own flags, such as a filter by name, out of the command line before the
    // run. The sample frames are loaded later, by the first benchmark that asks for them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
