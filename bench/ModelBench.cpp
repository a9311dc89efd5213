// The eigen model: `vantrel-cli train` against `vantrel-cli collect` on the
// 2,000-frame 640 × 480 database of the collection benchmark, every core,
// with train's own stages (sums, solve, projections) timed apart; then the
// recognition of a 50-frame sequence against 1,000 samples of 50 frames with
// 20 components, beyond its per-frame step.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core/utils/logger.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/Listing.h"
#include "features/FeatureFiles.h"
#include "features/FrameFeatures.h"
#include "frames/FrameDecoder.h"
#include "model/Recognition.h"
#include "model/Training.h"

// Handed to posix_spawn so that the children run with this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Signs times frames per sign gives the 2,000 frames named in the database directory. An existing
// database is reused, so new counts need a new directory name as well.
constexpr int kSigns = 100;
constexpr int kFramesPerSign = 20;
constexpr int kGallerySamples = 1000;
constexpr int kSequenceFrames = 50;
// Also part of the reported names, which key() in main puts together from it.
constexpr int kRepetitions = 5;

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Runs `args` as a child in `dir` and waits; true when it exits with 0.
bool RunChild(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which outlive the call, and the list must end in
    // a null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output so it doesn't mix with the results; its error output
    // still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn doesn't search PATH, so args[0] must be a path to the program, as Cli() gives.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    // A child killed by a signal counts as failed too, since WIFEXITED is then false.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Cli() {
    return (BinDir() / "vantrel-cli").string();
}

// What the benchmarks share. Unless ready is true, the other members may be partly filled and
// error tells why.
struct CSetup {
    bool ready = false;
    std::string error;
    std::string database;  // 2,000 frames
    std::string work;
    std::string sequence;  // 50 frames
    std::string galleryModel;
    CEigenModel model;
    CGallery gallery;
    // Records one after another, kRelationValues floats each, so the number of records is the size
    // divided by kRelationValues.
    std::vector<float> records;
};

CSetup& Setup() {
    // Runs once, at the first call from whichever benchmark comes first. A failure is kept as
    // well: later calls return the same error without another try.
    static CSetup setup = [] {
        CSetup s;
        const char* dataDir = std::getenv("VANTREL_BENCH_DATA");
        const fs::path data =
            dataDir != nullptr ? fs::path(dataDir) : BinDir().parent_path() / "bench-data";
        // The same database as the collection benchmark, made the same way.
        const fs::path database = data / "sample-db-640x480-2000";
        const fs::path stamp = data / "sample-db-640x480-2000.done";
        const fs::path sequences = data / "sequence-640x480-50";
        std::error_code error;
        fs::create_directories(data / "model-work", error);
        // The stamp is written after the database is complete, so one left half made by an
        // interrupted run is deleted and made again.
        if (!fs::exists(stamp)) {
            fs::remove_all(database, error);
            if (!RunChild({Cli(), "sample-db", database.string(), "--signs", std::to_string(kSigns),
                           "--frames", std::to_string(kFramesPerSign), "--size", "640x480"})) {
                s.error = "vantrel-cli sample-db failed";
                return s;
            }
            std::ofstream(stamp) << "done\n";
        }
        if (!fs::exists(sequences / "sign01")) {
            fs::remove_all(sequences, error);
            if (!RunChild({Cli(), "sample-db", sequences.string(), "--signs", "1", "--frames",
                           std::to_string(kSequenceFrames), "--size", "640x480", "--seed", "3"})) {
                s.error = "vantrel-cli sample-db of the sequence failed";
                return s;
            }
        }
        s.database = database.string();
        s.work = (data / "model-work").string();
        s.sequence = (sequences / "sign01").string();
        // Children inherit the working directory, and the relation file is read back from this one
        // below, so the change has to come before train is started.
        fs::current_path(s.work, error);

        // A trained model and its records, for the stages and the gallery.
        const std::string trained = JoinPath(s.work, "trained.asl");
        if (!RunChild({Cli(), "train", s.database, "-o", trained})) {
            s.error = "vantrel-cli train failed";
            return s;
        }
        std::vector<std::unique_ptr<CSignSample>> samples;
        if (!ReadEigenModelFile(trained, s.model, samples, s.error)) {
            return s;
        }
        std::ifstream in(JoinPath(s.work, kRelationFileName), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string raw = bytes.str();
        // The file is read as bare floats in this machine's byte order, with no header. Its size
        // must be a multiple of sizeof(float), because the copy below takes every byte.
        s.records.resize(raw.size() / sizeof(float));
        std::memcpy(s.records.data(), raw.data(), raw.size());

        // 1,000 samples of 50 frames whose projections wander like a sign's.
        std::mt19937 random(11);
        std::normal_distribution<float> step(0.0F, 1.0F);
        std::vector<std::unique_ptr<CSignSample>> gallery;
        for (int i = 0; i < kGallerySamples; ++i) {
            auto sample = std::make_unique<CSignSample>();
            // Five samples per sign: sample 7 is SIGN1_2, and the 1,000 samples make 200 signs.
            sample->name = "SIGN" + std::to_string(i / 5) + "_" + std::to_string(i % 5);
            // Starts at zero and is not reset between frames, so each frame adds a random step to
            // the one before and neighbouring frames stay close.
            CProjectionBlock block{};
            for (int f = 0; f < kSequenceFrames; ++f) {
                for (float& value : block) {
                    value += step(random);
                }
                sample->projections.push_back(block);
                // Empty entries keep the other per-frame lists as long as the projections.
                sample->centroids.push_back({});
                sample->extents.push_back({});
                sample->huMoments.push_back({});
                sample->motionEnergy.push_back(0);
            }
            sample->frameCount = kSequenceFrames;
            gallery.push_back(std::move(sample));
        }
        s.galleryModel = JoinPath(s.work, "gallery-1000.asl");
        // The file lets the recognize command work on the same samples that BmRankClasses compares
        // in memory.
        if (!WriteTrainedModel(s.galleryModel, s.model, gallery, s.error)) {
            return s;
        }
        s.gallery = MakeGallery(gallery, kDefaultComponents);
        // Set last, after each step that can fail has succeeded.
        s.ready = true;
        return s;
    }();
    return setup;
}

// Runs body once per iteration and reports its wall time, so the benchmarks using it must be
// registered with UseManualTime. Setup() is called before the clock starts, which keeps making the
// data out of the result. A body that returns false ends the benchmark with an error.
template <typename Body>
void Timed(benchmark::State& state, Body body) {
    CSetup& s = Setup();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body(s)) {
            state.SkipWithError("the run failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Runs as a child process like BmTrain, so both sides of the train / collect ratio include
// starting the program.
void BmCollect(benchmark::State& state) {
    Timed(state, [](CSetup& s) { return RunChild({Cli(), "collect", s.database}); });
}

void BmTrain(benchmark::State& state) {
    Timed(state, [](CSetup& s) {
        // Writes to a file of its own and leaves trained.asl from the setup alone.
        return RunChild({Cli(), "train", s.database, "-o", JoinPath(s.work, "train.asl")});
    });
}

void BmSums(benchmark::State& state) {
    Timed(state, [](CSetup& s) {
        CRelationSumsBuilder builder;
        builder.Add(s.records.data(), s.records.size() / kRelationValues);
        return builder.Finish().count > 0;
    });
}

// The sums are built ahead of the timed part, so just the solving is measured. If the setup failed
// they stay empty, and Timed reports the error before they are used.
void BmSolve(benchmark::State& state) {
    CRelationSumsBuilder builder;
    if (Setup().ready) {
        builder.Add(Setup().records.data(), Setup().records.size() / kRelationValues);
    }
    const CRelationSums sums = builder.Finish();
    Timed(state, [&](CSetup&) {
        CEigenModel model;
        std::string reason;
        return BuildEigenModel(sums, model, reason);
    });
}

void BmProject(benchmark::State& state) {
    Timed(state, [](CSetup& s) {
        // Allocating the result is part of the measured time.
        std::vector<CProjectionBlock> out(s.records.size() / kRelationValues);
        ProjectRecords(s.model, s.records.data(), out.size(), out.data());
        return true;
    });
}

// What recognize does beyond its per-frame step: projecting the 50 records
// and comparing them with every sample.
void BmRankClasses(benchmark::State& state) {
    Timed(state, [](CSetup& s) {
        // The query is the first 50 records of the training database, not the separate sequence.
        // That does for timing, since the work depends on the number of frames.
        std::vector<CProjectionBlock> query(kSequenceFrames);
        ProjectRecords(s.model, s.records.data(), query.size(), query.data());
        const auto ranked =
            RankClasses(s.gallery, SelectFrames(query, kDefaultComponents), kDefaultTop);
        return !ranked.empty();
    });
}

// The per-frame step of the sequence as recognize runs it.
void BmSequenceFrames(benchmark::State& state) {
    Timed(state, [](CSetup& s) {
        const CDirListing listing = ListDirectory(s.sequence, "*.jpg");
        // Each call has its own frame and grey image, so the threads share no image; the measured
        // features are dropped.
        tbb::parallel_for(std::size_t{0}, listing.names.size(), [&](std::size_t i) {
            const cv::Mat frame = LoadColourFrame(JoinPath(s.sequence, listing.names[i]));
            cv::Mat grey;
            MeasureFrameFeatures(frame, kCropSide, grey);
        });
        // Fails the run if the directory doesn't hold the expected 50 frames, as the time would
        // then belong to another amount of work.
        return listing.names.size() == static_cast<std::size_t>(kSequenceFrames);
    });
}

void BmRecognizeCommand(benchmark::State& state) {
    Timed(state, [](CSetup& s) {
        return RunChild({Cli(), "recognize", s.galleryModel, s.sequence});
    });
}

}  // namespace

int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const int cores = std::max(1, tbb::info::default_concurrency());
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } benches[] = {
        {"Collect", BmCollect},
        {"Train", BmTrain},
        {"TrainSums", BmSums},
        {"TrainSolve", BmSolve},
        {"TrainProject", BmProject},
        {"RecognizeRanking", BmRankClasses},
        {"RecognizeFrameStep", BmSequenceFrames},
        {"RecognizeCommand", BmRecognizeCommand},
    };
    for (const auto& bench : benches) {
        benchmark::RegisterBenchmark(bench.name, bench.run)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
    }
    // The list holds pointers into interleave, so that string must live until the run is over.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Goes right after the program name, ahead of the caller's own options. Interleaving mixes the
    // repetitions of the benchmarks, so a slow spell of the machine is less likely to hit just one
    // side of a ratio.
    args.insert(args.begin() + 1, interleave.data());
    CRatioReporter reporter;
    if (!RunBenchmarks(static_cast<int>(args.size()), args.data(), reporter)) {
        return 2;
    }
    if (!Setup().ready) {
        std::printf("%s\n", Setup().error.c_str());
        return 1;
    }
    // Rebuilds the name the library reports from the registration: Train becomes
    // Train/iterations:1/repeats:5/manual_time. Changing Iterations or UseManualTime above means
    // changing this too.
    auto key = [](const char* name) {
        return std::string(name) + "/iterations:1/repeats:" + std::to_string(kRepetitions) +
               "/manual_time";
    };
    std::printf("\nEigen model of %d frames at 640x480 (%d cores):\n", kSigns * kFramesPerSign,
                cores);
    PrintAtMost(reporter, "  train / collect", key("Train"), key("Collect"), 1.3);
    for (const char* stage : {"TrainSums", "TrainSolve", "TrainProject"}) {
        std::printf("  %-42s %10.1f ms\n", stage, 1000 * reporter.Seconds(key(stage)));
    }
    const double ranking = 1000 * reporter.Seconds(key("RecognizeRanking"));
    std::printf(
        "  recognize beyond the per-frame step, %d samples of %d frames, C = %d: %.1f ms"
        "   (target <= 50 ms: %s)\n",
        kGallerySamples, kSequenceFrames, kDefaultComponents, ranking,
        ranking <= 50 ? "met" : "NOT MET");
    // Subtracts two separately measured times: 120 ms for the command and 80 ms for the frame step
    // leave 40 ms. The rest includes starting the process, and noise in either measurement goes
    // straight into it.
    const double command = 1000 * (reporter.Seconds(key("RecognizeCommand")) -
                                   reporter.Seconds(key("RecognizeFrameStep")));
    std::printf(
        "  the whole command less its per-frame step (model file read included): "
        "%.1f ms\n",
        command);
    return 0;
}
